# The format layer's sources and how each side builds them. Included by archivers/format/CMakeLists.txt and
# by the Windows modules' cross build (archivers/modules/windows/cross), a project of its own.

set(QM_FORMAT_DIR ${CMAKE_CURRENT_LIST_DIR})
# The trailer, the LZH and CAB readers and walkers, the decoders and the method table, the modules' abilities.
set(QM_FORMAT_CORE_SOURCES trailer.c lzh_reader.c lzh_macbinary.c lzh_walk.c cab_walk.c module_caps.c lh_decode.c
  larc_decode.c lhasa_stream.c lzh_methods.c utf8.c crc16.c)
# The entry name rules of the Linux and Windows modules and the message lookup.
set(QM_FORMAT_NAME_SOURCES extract_names.c extract_visible.c extract_msg.c)
# The DOS and Win16 modules' name rules and header form.
set(QM_FORMAT_DOS_SOURCES dosname.c lzh_header.c)
# What the DOS and Win16 modules compile of this layer with their own 16-bit flags (archivers/modules/dos).
set(QM_FORMAT_DOS16_SOURCES lzh_header.c dosname.c trailer.c lzh_reader.c extract_visible.c)
# Where an extractor spends its time: the decoding loops and the payload's CRC, built for speed in the
# modules, whose other code is built for size.
set(QM_FORMAT_SPEED_SOURCES lh_decode.c larc_decode.c trailer.c crc16.c)
foreach(list CORE NAME DOS DOS16 SPEED)
  list(TRANSFORM QM_FORMAT_${list}_SOURCES PREPEND ${QM_FORMAT_DIR}/)
endforeach()

# qm_format_layer(TARGET SIDE libraries|modules [DOS] [LHASA_PRIVATE dir] [GENERATED files...]
#                 [INCLUDES dirs...] [DEPENDS targets...])
# Builds the layer as the static library TARGET for one side, with the toolchain of the project it is
# called from:
#   libraries: for the archiver libraries and the host programs (position-independent, hidden symbols, the
#              build type's flags);
#   modules:   for the extractor modules (not position-independent, built for size, QM_FORMAT_SPEED_SOURCES
#              for speed, the CRC from tables alone).
# DOS adds the DOS and Win16 name rules; LHASA_PRIVATE is liblhasa's private header folder (lhasa_stream.c
# drives its decoders); GENERATED are the CP932 table and message table this TARGET carries (INCLUDES:
# where their headers are; DEPENDS: the targets that generate them).
function(qm_format_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DOS" "SIDE;LHASA_PRIVATE" "GENERATED;INCLUDES;DEPENDS")
  set(sources ${QM_FORMAT_CORE_SOURCES} ${QM_FORMAT_NAME_SOURCES})
  if(arg_DOS)
    list(APPEND sources ${QM_FORMAT_DOS_SOURCES})
  endif()
  add_library(${target} STATIC ${sources} ${arg_GENERATED})
  target_include_directories(${target} PUBLIC ${QM_FORMAT_DIR} ${arg_INCLUDES})
  if(arg_GENERATED)
    set_source_files_properties(${arg_GENERATED} TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE)
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  if(arg_LHASA_PRIVATE)
    set_source_files_properties(${QM_FORMAT_DIR}/lhasa_stream.c TARGET_DIRECTORY ${target}
      PROPERTIES INCLUDE_DIRECTORIES ${arg_LHASA_PRIVATE})
  endif()
  if(arg_SIDE STREQUAL "libraries")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  elseif(arg_SIDE STREQUAL "modules")
    target_compile_options(${target} PRIVATE -Os -g0 -ffunction-sections -fdata-sections
      -fno-asynchronous-unwind-tables -Wall -Wextra)
    set_source_files_properties(${QM_FORMAT_SPEED_SOURCES} TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS -O2)
    target_compile_definitions(${target} PRIVATE QM_CRC16_TABLES_ONLY)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  else()
    message(FATAL_ERROR "qm_format_layer(${target}): SIDE is libraries or modules, not '${arg_SIDE}'")
  endif()
endfunction()
