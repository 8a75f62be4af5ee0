# cmake -DCHECKER=.../gtest_case_result.cmake -DWORK=folder -P gtest_verdicts_test.cmake: the verdicts a
# run's results give each case (a run of GoogleTest's XML form, written here): a failed case fails with its
# message, a skipped one passes saying why, a passed one passes, one the run does not hold fails, and a case
# of the same name in another suite is not taken for it.
cmake_minimum_required(VERSION 3.20)
file(MAKE_DIRECTORY "${WORK}")
set(xml "${WORK}/results.xml")
file(WRITE "${xml}" [==[<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="5" failures="1" disabled="0" errors="0" time="0.1" timestamp="2027-01-05T00:00:00" name="AllTests">
  <testsuite name="Made" tests="3" failures="1" disabled="0" skipped="1" errors="0" time="0.1" timestamp="2027-01-05T00:00:00">
    <testcase name="Kept" file="a.cpp" line="3" status="run" result="completed" time="0." timestamp="2027-01-05T00:00:00" classname="Made">
      <failure message="a.cpp:4&#x0A;Expected equality" type=""><![CDATA[a.cpp:4
Expected equality of these values: readFile(a) [mine] ]]></failure>
    </testcase>
    <testcase name="Asked" file="a.cpp" line="9" status="run" result="skipped" time="0." timestamp="2027-01-05T00:00:00" classname="Made">
      <skipped message="a.cpp:10&#x0A;wine is not installed"><![CDATA[a.cpp:10
wine is not installed]]></skipped>
    </testcase>
    <testcase name="Said" file="a.cpp" line="12" status="run" result="completed" time="0." timestamp="2027-01-05T00:00:00" classname="Made" />
  </testsuite>
  <testsuite name="Other" tests="2" failures="0" disabled="0" skipped="0" errors="0" time="0." timestamp="2027-01-05T00:00:00">
    <testcase name="Kept" file="b.cpp" line="3" status="run" result="completed" time="0." timestamp="2027-01-05T00:00:00" classname="Other" />
    <testcase name="Row/1" value_param="2" file="b.cpp" line="8" status="run" result="completed" time="0." timestamp="2027-01-05T00:00:00" classname="Kinds/Other" />
  </testsuite>
</testsuites>
]==])
set(failures 0)
function(expect case rc_want text)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DXML=${xml}" "-DCASE=${case}" -P "${CHECKER}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok TRUE)
  if(rc_want EQUAL 0 AND NOT rc EQUAL 0)
    set(ok FALSE)
  elseif(NOT rc_want EQUAL 0 AND rc EQUAL 0)
    set(ok FALSE)
  endif()
  string(FIND "${out}${err}" "${text}" at)
  if(at EQUAL -1)
    set(ok FALSE)
  endif()
  if(NOT ok)
    message(SEND_ERROR "${case}: exit ${rc} (wanted ${rc_want}), output lacks \"${text}\":\n${out}${err}")
  endif()
endfunction()
expect(Made.Kept 1 "readFile(a) [mine]")
expect(Made.Asked 0 "skipped: a.cpp:10 wine is not installed")
expect(Made.Said 0 "passed")
expect(Other.Kept 0 "passed")
expect(Kinds/Other.Row/1 0 "passed")
expect(Made.Gone 1 "did not run")
expect(Other.Said 1 "did not run")
