# quillmark_debian_source(PACKAGE VAR): sets VAR to the unpacked tree of Debian's source package PACKAGE at
# the version pinned in third_party/debian-sources.txt. The trees live in one cache that every build
# folder shares (QUILLMARK_SOURCE_CACHE), so a package is fetched and checked once per machine, not once
# per build folder or build type.
if(DEFINED ENV{QUILLMARK_SOURCE_CACHE})
  set(qm_default_cache $ENV{QUILLMARK_SOURCE_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(qm_default_cache $ENV{XDG_CACHE_HOME}/quillmark/sources)
else()
  set(qm_default_cache $ENV{HOME}/.cache/quillmark/sources)
endif()
set(QUILLMARK_SOURCE_CACHE ${qm_default_cache} CACHE PATH
  "Folder of the Debian source packages the build compiles from, shared by every build folder")

# QUILLMARK_LIBLHASA_VERSION: the upstream version of the pinned lhasa source (0.3.1 of 0.3.1-4). The code
# compiled against liblhasa's private decoder header from that source must link the same liblhasa, so
# every pkg_check_modules of liblhasa asks for exactly this version.
file(STRINGS ${CMAKE_SOURCE_DIR}/third_party/debian-sources.txt qm_lhasa_pin REGEX "^lhasa[ \t]" LIMIT_COUNT 1)
string(REGEX REPLACE "^lhasa[ \t]+([0-9]+:)?([^- \t]+).*$" "\\2" QUILLMARK_LIBLHASA_VERSION "${qm_lhasa_pin}")
if(NOT QUILLMARK_LIBLHASA_VERSION MATCHES "^[0-9][0-9.]*$")
  message(FATAL_ERROR "No lhasa version in third_party/debian-sources.txt (found \"${qm_lhasa_pin}\")")
endif()

function(quillmark_debian_source package var)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/third_party/fetch-sources ${QUILLMARK_SOURCE_CACHE} ${package}
    OUTPUT_VARIABLE tree OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT IS_DIRECTORY "${tree}")
    message(FATAL_ERROR "The source of ${package} is not in the source cache ${QUILLMARK_SOURCE_CACHE} "
      "(see the message above).")
  endif()
  set(${var} ${tree} PARENT_SCOPE)
endfunction()

# quillmark_patched_debian_source(PACKAGE VAR): sets VAR to a copy of PACKAGE's tree in this build folder with
# the patches third_party/patches/PACKAGE-*.patch applied in name order (each patch says at its top what it
# changes and why). Copied and patched afresh once per configure; every part of the build that compiles
# PACKAGE uses this one copy.
function(quillmark_patched_debian_source package var)
  set(dir ${CMAKE_BINARY_DIR}/third_party/${package})
  get_property(done GLOBAL PROPERTY QM_PATCHED_${package})
  if(NOT done)
    quillmark_debian_source(${package} tree)
    file(REMOVE_RECURSE ${dir})
    file(COPY ${tree}/ DESTINATION ${dir})
    file(GLOB patches ${CMAKE_SOURCE_DIR}/third_party/patches/${package}-*.patch)
    list(SORT patches)
    find_program(QM_PATCH patch REQUIRED)
    foreach(p ${patches})
      execute_process(COMMAND ${QM_PATCH} -p1 --forward --batch --quiet -i ${p} WORKING_DIRECTORY ${dir}
        RESULT_VARIABLE patched)
      if(NOT patched EQUAL 0)
        message(FATAL_ERROR "The patch ${p} does not apply to ${package} from ${tree}")
      endif()
    endforeach()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
    set_property(GLOBAL PROPERTY QM_PATCHED_${package} TRUE)
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
