# Read by ctest before a run: registers one test for each suite of the test
# program ${suites_program}, labelled ${suites_label}, that runs the suite's
# tests in one process. A suite with more tests may take longer and starts
# first.

function(korvex_add_suite suite count)
  if(suite STREQUAL "" OR count EQUAL 0)
    return()
  endif()
  # The time of a test, for each of its tests, within what a retried hang may cost.
  math(EXPR timeout "120 * ${count}")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  add_test("${suite}" "${suites_program}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES LABELS "${suites_label}" TIMEOUT ${timeout} COST ${count})
endfunction()

if(NOT EXISTS "${suites_program}")
  add_test("${suites_label}_NOT_BUILT" "${suites_label}_NOT_BUILT")
  return()
endif()
execute_process(COMMAND "${suites_program}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list the tests of ${suites_program} (${status}): ${errors}")
endif()

# A suite's line is "<suite>." (a typed suite's has "  # TypeParam = ..."
# after it), each of its tests' lines that follow starts with two blanks.
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.(  #.*)?$")
    korvex_add_suite("${suite}" ${count})
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
korvex_add_suite("${suite}" ${count})
