# quillmark_gtest(NAME sources... LIBS libs...): a GoogleTest binary registered with CTest.
# quillmark_qtest(NAME sources... LIBS libs...): a QtTest binary (offscreen) registered with CTest.
# Every test sees QUILLMARK_CORPUS (the shared corpus) and QUILLMARK_SYSTEM_DIR (the built libraries);
# GoogleTest binaries also QUILLMARK_LHASA_ARCHIVES (lhasa's test archives).
include(GoogleTest)
# Each test gets a runtime folder of its own, so that the libraries' busy locks of tests running in
# parallel never meet.
function(quillmark_test_env target)
  set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${target})
  file(MAKE_DIRECTORY ${runtime})
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT
    "XDG_RUNTIME_DIR=${runtime}"
    "QUILLMARK_CORPUS=${QUILLMARK_CORPUS}"
    "QUILLMARK_TEST_SYSTEM_DIR=${QUILLMARK_SYSTEM_DIR}"
    "QT_QPA_PLATFORM=offscreen"
    "TZ=UTC"
    "LANG=C.UTF-8")
  # Messages in English whatever the locale of the machine running the tests; a test that wants another
  # language sets it for the process it starts.
  set_property(TEST ${target} APPEND PROPERTY ENVIRONMENT_MODIFICATION "LC_ALL=unset:" "LC_MESSAGES=unset:")
endfunction()

function(quillmark_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QUILLMARK_CORPUS="${QUILLMARK_CORPUS}" QUILLMARK_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUILLMARK_TEST_SYSTEM_DIR="${QUILLMARK_SYSTEM_DIR}" QUILLMARK_LHASA_ARCHIVES="${QUILLMARK_LHASA_ARCHIVES}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  add_test(NAME ${name} COMMAND ${name})
  quillmark_test_env(${name})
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
