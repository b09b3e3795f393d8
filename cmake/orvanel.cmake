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

# The main of every test program: GoogleTest's, except that under CI=true a skipped test fails
# the program (tests/support/test_main.cpp).
if(NOT TARGET orvanel_test_main)
  add_library(orvanel_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(orvanel_test_main PUBLIC GTest::gtest)
  orvanel_warnings(orvanel_test_main)
endif()

# orvanel_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [WRAPPER xvfb|netns] [TIMEOUT s]
#              [XVFB_SIZE WxH] [ARGS ...])
# One GoogleTest executable, registered as one CTest test. WRAPPER runs it under one of the
# helper scripts (a private Xvfb, a private network namespace).
function(orvanel_test name)
  cmake_parse_arguments(T "" "WRAPPER;TIMEOUT;XVFB_SIZE" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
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
  # AddressSanitizer makes the network tests several times slower (the service's test took
  # 110-220 s under it on a loaded machine), so its builds give every test more time.
  if(ORVANEL_SANITIZE MATCHES "address")
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
endfunction()
