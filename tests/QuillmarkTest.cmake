# quillmark_gtest(NAME SOURCES sources... LIBS libs... [PROPERTIES name value...] [ONE_RUN]): a GoogleTest
#   binary whose cases are CTest tests of their own, NAME.Suite.Case (found in the binary after each build),
#   so that a failure names its case. Each case runs in a process of its own, unless ONE_RUN: for binaries
#   whose cases share one costly preparation (a wine prefix booted, a DOSBox start running every case), the
#   binary runs once as the CTest test NAME and each case's test reports that run's verdict for the case.
#   PROPERTIES (TIMEOUT, LABELS...) go to every case (with ONE_RUN, to the run).
# quillmark_qtest(NAME sources... LIBS libs...): a QtTest binary (offscreen) registered with CTest.
# Every test sees QUILLMARK_CORPUS (the shared corpus) and QUILLMARK_SYSTEM_DIR (the built libraries);
# GoogleTest binaries also QUILLMARK_LHASA_ARCHIVES (lhasa's test archives).
include(GoogleTest)
# The environment every test gets (RUNTIME: its runtime folder) and the variables it drops.
function(quillmark_test_environment out runtime)
  set(${out} "XDG_RUNTIME_DIR=${runtime}"
    "QUILLMARK_CORPUS=${QUILLMARK_CORPUS}"
    "QUILLMARK_TEST_SYSTEM_DIR=${QUILLMARK_SYSTEM_DIR}"
    "QT_QPA_PLATFORM=offscreen"
    "TZ=UTC"
    "LANG=C.UTF-8" PARENT_SCOPE)
endfunction()
# Messages in English whatever the locale of the machine running the tests; a test that wants another
# language sets it for the process it starts.
set(QUILLMARK_TEST_ENV_DROPPED "LC_ALL=unset:" "LC_MESSAGES=unset:")

# Each test gets a runtime folder of its own, so that the libraries' busy locks of tests running in
# parallel never meet.
function(quillmark_test_env target)
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${target})
  file(MAKE_DIRECTORY ${runtime})
  quillmark_test_environment(env ${runtime})
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT ${env})
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${QUILLMARK_TEST_ENV_DROPPED})
endfunction()

set(QUILLMARK_TEST_SCRIPTS ${CMAKE_CURRENT_LIST_DIR})
function(quillmark_gtest name)
  cmake_parse_arguments(T "ONE_RUN" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUILLMARK_CORPUS="${QUILLMARK_CORPUS}" QUILLMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLMARK_TEST_SYSTEM_DIR="${QUILLMARK_SYSTEM_DIR}" QUILLMARK_LHASA_ARCHIVES="${QUILLMARK_LHASA_ARCHIVES}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  # After each build the binary lists its cases into CASES; the CTest file below reads it.
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${name})
  set(cases ${CMAKE_CURRENT_BINARY_DIR}/${name}_cases.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${name}> -DOUT=${cases} -DRUNTIME=${runtime}
      -P ${QUILLMARK_TEST_SCRIPTS}/gtest_cases.cmake
    BYPRODUCTS ${cases} VERBATIM)
  quillmark_test_environment(env ${runtime}/run)
  set(props "")
  foreach(p ${T_PROPERTIES})
    string(APPEND props " [==[${p}]==]")
  endforeach()
  set(binary ${CMAKE_BINARY_DIR}/tests-bin/${name})
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  set(text "set(_qm_cases \"\")\nif(EXISTS [==[${cases}]==])\n  include([==[${cases}]==])\nelse()\n")
  string(APPEND text "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\nendif()\n")
  string(APPEND text "set(_qm_env [==[${env}]==])\nset(_qm_dropped [==[${QUILLMARK_TEST_ENV_DROPPED}]==])\n")
  if(T_ONE_RUN)
    set(xml ${runtime}/results.xml)
    string(APPEND text "add_test([==[${name}]==] [==[${CMAKE_COMMAND}]==] [==[-DBINARY=${binary}]==] "
      "[==[-DXML=${xml}]==] -P [==[${QUILLMARK_TEST_SCRIPTS}/gtest_one_run.cmake]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT \"\${_qm_env}\" "
      "ENVIRONMENT_MODIFICATION \"\${_qm_dropped}\" FIXTURES_SETUP [==[${name}]==]${props})\n"
      "foreach(_c IN LISTS _qm_cases)\n"
      "  add_test(\"${name}.\${_c}\" [==[${CMAKE_COMMAND}]==] [==[-DXML=${xml}]==] -DCASE=\${_c} "
      "-P [==[${QUILLMARK_TEST_SCRIPTS}/gtest_case_result.cmake]==])\n"
      "  set_tests_properties(\"${name}.\${_c}\" PROPERTIES FIXTURES_REQUIRED [==[${name}]==])\n"
      "endforeach()\n")
  else()
    string(APPEND text "foreach(_c IN LISTS _qm_cases)\n"
      "  add_test(\"${name}.\${_c}\" [==[${binary}]==] --gtest_filter=\${_c})\n"
      "  string(REPLACE [==[${runtime}/run]==] \"${runtime}/\${_c}\" _qm_case_env \"\${_qm_env}\")\n"
      "  set_tests_properties(\"${name}.\${_c}\" PROPERTIES ENVIRONMENT \"\${_qm_case_env}\" "
      "ENVIRONMENT_MODIFICATION \"\${_qm_dropped}\"${props})\n"
      "endforeach()\n")
  endif()
  file(WRITE ${include} "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()

function(quillmark_qtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  target_compile_definitions(${name} PRIVATE QUILLMARK_CORPUS="${QUILLMARK_CORPUS}" QUILLMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLMARK_TEST_SYSTEM_DIR="${QUILLMARK_SYSTEM_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  quillmark_test_env(${name})
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt, in name order: the test tree mirrors
# the source tree and picks up new folders by itself (tests/support: the shared helpers and their test). The Windows and
# DOS modules' folders follow the build options.
function(quillmark_add_test_dirs)
  file(GLOB lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list ${lists})
    get_filename_component(child ${list} DIRECTORY)
    if(child STREQUAL "dos" AND NOT QUILLMARK_WITH_DOS)
      continue()
    endif()
    add_subdirectory(${child})
  endforeach()
endfunction()
