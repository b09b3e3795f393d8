# Shared build helpers for our own targets.

set(ORVANEL_SCRIPTS "${CMAKE_SOURCE_DIR}/scripts")

# Warnings (as errors) for code we write; third-party headers come in as system includes.
function(orvanel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wnull-dereference)
  if(ORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Factors for the tests' bounds of wall-clock time and of memory in a build that runs slower or
# holds more (the sanitizers'). Each test gets them as ORVANEL_TEST_TIME_SCALE and
# ORVANEL_TEST_MEMORY_SCALE in its environment, read by tests/support/test_scale.hpp; the time
# factor also multiplies each test's ctest TIMEOUT.
set(ORVANEL_TEST_TIME_SCALE 1 CACHE STRING "Factor for the tests' wall-clock bounds and timeouts")
set(ORVANEL_TEST_MEMORY_SCALE 1 CACHE STRING "Factor for the tests' bounds of memory")
foreach(scale ORVANEL_TEST_TIME_SCALE ORVANEL_TEST_MEMORY_SCALE)
  if(NOT ${scale} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${scale} must be a whole number of at least 1, not '${${scale}}'")
  endif()
endforeach()

# The main of every test program: GoogleTest's, except that under CI=true a skipped test fails
# the program (tests/support/test_main.cpp). Its users also get tests/support/test_scale.hpp.
if(NOT TARGET orvanel_test_main)
  add_library(orvanel_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(orvanel_test_main PUBLIC GTest::gtest)
  target_include_directories(orvanel_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  orvanel_warnings(orvanel_test_main)
endif()

# orvanel_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [WRAPPER xvfb|netns] [TIMEOUT s]
#              [XVFB_SIZE WxH] [COST s] [ARGS ...])
# One GoogleTest executable, registered as one CTest test. WRAPPER runs it under one of the
# helper scripts (a private Xvfb, a private network namespace). COST, about its seconds on a quiet
# machine, lets a fresh clone's ctest start the longest tests first (it has no timings of its own).
function(orvanel_test name)
  cmake_parse_arguments(T "" "WRAPPER;TIMEOUT;XVFB_SIZE;COST" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock orvanel_test_main)
  orvanel_warnings(${name})
  set(cmd $<TARGET_FILE:${name}> ${T_ARGS})
  if(T_WRAPPER STREQUAL "xvfb" AND T_XVFB_SIZE)
    set(cmd bash ${ORVANEL_SCRIPTS}/with-xvfb.sh --size ${T_XVFB_SIZE} ${cmd})
  elseif(T_WRAPPER STREQUAL "xvfb")
    set(cmd bash ${ORVANEL_SCRIPTS}/with-xvfb.sh ${cmd})
  elseif(T_WRAPPER STREQUAL "netns")
    set(cmd bash ${ORVANEL_SCRIPTS}/with-netns.sh ${cmd})
  elseif(T_WRAPPER)
    message(FATAL_ERROR "orvanel_test: unknown WRAPPER ${T_WRAPPER}")
  endif()
  add_test(NAME ${name} COMMAND ${cmd} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # The sanitizers make the network tests several times slower (the service's test took
  # 110-220 s under AddressSanitizer on a loaded machine): their builds scale every timeout.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${ORVANEL_TEST_TIME_SCALE}")
  set(env "ORVANEL_TEST_TIME_SCALE=set:${ORVANEL_TEST_TIME_SCALE}" "ORVANEL_TEST_MEMORY_SCALE=set:${ORVANEL_TEST_MEMORY_SCALE}")
  # A build may leave out test cases of a program (a GoogleTest filter, README.md says which).
  if(ORVANEL_TEST_FILTER_${name})
    list(APPEND env "GTEST_FILTER=set:${ORVANEL_TEST_FILTER_${name}}")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT_MODIFICATION "${env}")
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
endfunction()
