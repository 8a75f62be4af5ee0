# Debian's hardening for what the package installs and runs on the user's machine: the two programs and
# the two archiver libraries (which parse archives from anywhere), with every static library of this
# project they are linked from: -D_FORTIFY_SOURCE=2 (checked string and memory functions; it needs an
# optimized build, so not in Debug), full RELRO and immediate binding (-Wl,-z,relro -Wl,-z,now). The programs
# and libraries are position-independent already. The extractor modules keep their own link options (see
# data/lintian-overrides). Left out of the sanitizer and fuzzing builds, whose instrumentation does the
# checking there.
option(QUILLMARK_HARDEN "Build the installed programs and libraries with Debian's hardening flags" ON)

# Static libraries of this project that target is linked from, directly or through others.
function(qm_static_deps target out)
  set(found ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS links iface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(NOT TARGET ${dep} OR dep IN_LIST found)
      continue()
    endif()
    get_target_property(imported ${dep} IMPORTED)
    get_target_property(type ${dep} TYPE)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    list(APPEND found ${dep})
    qm_static_deps(${dep} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(quillmark_harden)
  if(NOT QUILLMARK_HARDEN OR QUILLMARK_SANITIZE OR QUILLMARK_FUZZ)
    return()
  endif()
  set(all)
  foreach(target ${ARGN})
    if(TARGET ${target})
      list(APPEND all ${target})
      qm_static_deps(${target} all)
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all)
  foreach(target ${all})
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
  endforeach()
endfunction()
