# cmake -DBINARY=... -DXML=... -P gtest_one_run.cmake: runs every case of a GoogleTest binary in one
# process, its output shown as it is, and keeps its results in XML for each case's own CTest test
# (gtest_case_result.cmake). Fails when the binary gave no results, or failed outside its cases (a global
# set-up, a sanitizer's report at exit) with every case passed.
cmake_minimum_required(VERSION 3.20)
file(REMOVE "${XML}")
execute_process(COMMAND "${BINARY}" "--gtest_output=xml:${XML}" RESULT_VARIABLE rc)
if(NOT EXISTS "${XML}")
  message(FATAL_ERROR "${BINARY} ended (${rc}) before it wrote its results")
endif()
file(READ "${XML}" results)
if(NOT rc EQUAL 0 AND results MATCHES "<testsuites [^>]*failures=\"0\"")
  message(FATAL_ERROR "${BINARY} failed (${rc}) outside its test cases")
endif()
