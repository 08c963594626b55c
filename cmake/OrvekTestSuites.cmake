# Registers a GoogleTest executable with CTest as one test per test suite ("<executable>.<suite>").
#
# One process per suite instead of one per test case: under the sanitizers each process start
# costs about a second, which for the whole suite was most of the test time. The suites are
# listed when ctest starts (the executable does not exist at configure time) and the list is kept
# until the executable is rebuilt.
#
# orvek_add_test_suites(<target> [RUN_SERIAL] [LABELS <label>...] [ENVIRONMENT <NAME=value>...])
# RUN_SERIAL: each suite runs alone, for suites that must keep pace with real time (a sound server
# fed and read in real time loses audio when parallel tests starve it of CPU).
function(orvek_add_test_suites target)
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "LABELS;ENVIRONMENT" ${ARGN})
  set(serial FALSE)
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
  endif()
  # DISPLAY is emptied: no test reaches the X display of the machine it runs on. A test that needs
  # one starts its own Xvfb and names it.
  set(environment ASAN_OPTIONS=detect_leaks=1 DISPLAY= ${ARG_ENVIRONMENT})
  # Lists travel to the generated script with ',' in place of ';'.
  string(REPLACE ";" "," labels "${ARG_LABELS}")
  string(REPLACE ";" "," environment "${environment}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"set(ORVEK_SUITES_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(ORVEK_SUITES_TARGET [==[${target}]==])
set(ORVEK_SUITES_LABELS [==[${labels}]==])
set(ORVEK_SUITES_ENVIRONMENT [==[${environment}]==])
set(ORVEK_SUITES_RUN_SERIAL ${serial})
set(ORVEK_SUITES_WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(ORVEK_SUITES_CACHE [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/OrvekTestSuitesAdd.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
