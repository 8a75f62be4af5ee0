# cmake -DBINARY=... -DOUT=... -DRUNTIME=... -P gtest_cases.cmake: writes into OUT the list of the
# GoogleTest binary's cases (Suite.Case, as --gtest_filter takes them) for its CTest file, and makes each
# case's runtime folder under RUNTIME.
# A sanitizer build's leak check at the end of the listing is not what is tested here.
cmake_minimum_required(VERSION 3.20)
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(COMMAND "${BINARY}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()
# A parameter's printed value (after '#') may hold anything, ';' too: it is dropped before the split.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(cases "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+\\.) *$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +([^ ]+) *$")
    list(APPEND cases "${suite}${CMAKE_MATCH_1}")
  endif()
endforeach()
if(cases STREQUAL "")
  message(FATAL_ERROR "${BINARY} lists no test case")
endif()
file(MAKE_DIRECTORY "${RUNTIME}/run")
foreach(c IN LISTS cases)
  file(MAKE_DIRECTORY "${RUNTIME}/${c}")
endforeach()
file(WRITE "${OUT}.new" "set(_qm_cases [==[${cases}]==])\n")
file(RENAME "${OUT}.new" "${OUT}")
