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

# ORVEK_TEST_GROUP (environment, read when ctest starts): with a number N above 1, every N suites
# of an executable run in one process, as one test named "<executable>.<first suite>+<n>" (n more
# suites follow the first). A sanitizer build's process start-up costs about a second of CPU (the
# runtime registers and scans the globals of a large executable), so a whole run with one process
# per suite spends minutes on it; scripts/test groups a whole run and leaves a selection (-R) to
# single suites. A failed group's output names the failing cases ("[  FAILED  ] Suite.Case").
set(group 1)
# Suites of a labelled executable (real sound servers, displays, networks) keep a process each:
# they are few, and a group would make one failing server cost the suites after it.
if(DEFINED ENV{ORVEK_TEST_GROUP} AND "$ENV{ORVEK_TEST_GROUP}" MATCHES "^[1-9][0-9]*$" AND NOT labels)
  set(group $ENV{ORVEK_TEST_GROUP})
endif()

function(orvek_register_suite_test name filter cost)
  add_test("${name}" ${launcher} "${executable}" "--gtest_filter=${filter}")
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${ORVEK_SUITES_WORKING_DIRECTORY}"
    ENVIRONMENT "${environment}"
    # Until ctest has timings of its own, larger suites start first so that they do not finish last.
    COST ${cost}
    RUN_SERIAL ${ORVEK_SUITES_RUN_SERIAL})
  if(labels)
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}")
  endif()
endfunction()

# The pending group as one test; a group of one suite keeps the suite's own name.
macro(orvek_register_suite_group)
  if(pendingCount EQUAL 1)
    orvek_register_suite_test("${ORVEK_SUITES_TARGET}.${first}" "${pending}" ${pendingCost})
  else()
    math(EXPR more "${pendingCount} - 1")
    orvek_register_suite_test("${ORVEK_SUITES_TARGET}.${first}+${more}" "${pending}" ${pendingCost})
  endif()
endmacro()

set(pending "")
set(pendingCount 0)
set(pendingCost 0)
set(first "")
foreach(entry IN LISTS entries)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 suite)
  list(GET entry 1 count)
  if(group EQUAL 1)
    orvek_register_suite_test("${ORVEK_SUITES_TARGET}.${suite}" "${suite}.*" ${count})
    continue()
  endif()
  if(pendingCount EQUAL 0)
    set(first "${suite}")
    set(pending "${suite}.*")
  else()
    string(APPEND pending ":${suite}.*")
  endif()
  math(EXPR pendingCount "${pendingCount} + 1")
  math(EXPR pendingCost "${pendingCost} + ${count}")
  if(pendingCount EQUAL group)
    orvek_register_suite_group()
    set(pendingCount 0)
    set(pendingCost 0)
  endif()
endforeach()
if(pendingCount GREATER 0)
  orvek_register_suite_group()
endif()
