# Run by ctest at start-up for one test executable (see OrvekTestSuites.cmake): lists its suites,
# or reuses the list made since the executable was last built, and adds one test per suite.

set(executable "${ORVEK_SUITES_EXECUTABLE}")
if(NOT EXISTS "${executable}")
  add_test("${ORVEK_SUITES_TARGET}.NOT_BUILT" "${CMAKE_COMMAND}" -E echo "${executable} is not built")
  set_tests_properties("${ORVEK_SUITES_TARGET}.NOT_BUILT" PROPERTIES WILL_FAIL TRUE)
  return()
endif()

if(NOT EXISTS "${ORVEK_SUITES_CACHE}" OR "${executable}" IS_NEWER_THAN "${ORVEK_SUITES_CACHE}")
  execute_process(COMMAND "${executable}" --gtest_list_tests
    WORKING_DIRECTORY "${ORVEK_SUITES_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
  if(NOT result EQUAL 0)
    add_test("${ORVEK_SUITES_TARGET}.LISTING_FAILED" "${CMAKE_COMMAND}" -E echo "${errors}")
    set_tests_properties("${ORVEK_SUITES_TARGET}.LISTING_FAILED" PROPERTIES WILL_FAIL TRUE)
    return()
  endif()
  # A suite line starts in the first column and ends with '.', optionally followed by a comment
  # naming the type parameter; test lines are indented; anything else is gtest_main's banner.
  # Each suite is kept with its number of tests ("<suite> <count>").
  string(REPLACE "\n" ";" lines "${listing}")
  set(contents "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      if(suite)
        string(APPEND contents "${suite} ${count}\n")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(count 0)
    elseif(suite AND line MATCHES "^  [A-Za-z_]")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(suite)
    string(APPEND contents "${suite} ${count}\n")
  endif()
  file(WRITE "${ORVEK_SUITES_CACHE}" "${contents}")
endif()

file(STRINGS "${ORVEK_SUITES_CACHE}" entries)
# ORVEK_TEST_LAUNCHER (environment, read when ctest starts): a command each test process is run
# under (scripts/ci-time times every process with it).
set(launcher "")
if(DEFINED ENV{ORVEK_TEST_LAUNCHER})
  set(launcher "$ENV{ORVEK_TEST_LAUNCHER}")
endif()
string(REPLACE "," ";" labels "${ORVEK_SUITES_LABELS}")
string(REPLACE "," ";" environment "${ORVEK_SUITES_ENVIRONMENT}")
foreach(entry IN LISTS entries)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 suite)
  list(GET entry 1 count)
  set(name "${ORVEK_SUITES_TARGET}.${suite}")
  add_test("${name}" ${launcher} "${executable}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${ORVEK_SUITES_WORKING_DIRECTORY}"
    ENVIRONMENT "${environment}"
    # Until ctest has timings of its own, larger suites start first so that they do not finish last.
    COST ${count}
    RUN_SERIAL ${ORVEK_SUITES_RUN_SERIAL})
  if(labels)
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
  endif()
endforeach()
