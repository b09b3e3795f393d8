# The engine's WebSocket client of the connection service (Beast, OpenSSL for wss://).
find_package(OpenSSL REQUIRED)
set(signaling_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${signaling_dir}/ws_url.cpp
  ${signaling_dir}/connection_tasks.cpp
  ${signaling_dir}/open_connection.cpp
  ${signaling_dir}/name_lookup.cpp
)
target_link_libraries(orvanel_core PRIVATE OpenSSL::SSL OpenSSL::Crypto)

if(BUILD_TESTING)
  orvanel_test(core_signaling_url_test SOURCES ${signaling_dir}/ws_url_test.cpp LIBS orvanel_core orvanel_core_test_support)
endif()

# Tests against the real connection service, once apps/server has defined its harness.
function(orvanel_signaling_net_tests dir)
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT TARGET orvanel_server_harness)
    if("apps/server" IN_LIST ORVANEL_APPS)
      message(FATAL_ERROR "apps/server defines no orvanel_server_harness: the signaling client's network tests cannot be registered")
    endif()
    message(STATUS "The signaling client's tests against the real service left out: apps/server is not in ORVANEL_APPS")
    return()
  endif()
  # In a network namespace of its own: its silent name server takes port 53 of the loopback,
  # which another test run on this machine, or a local resolver, may hold outside.
  orvanel_test(core_signaling_net_test SOURCES ${dir}/signaling_net_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness LABELS net WRAPPER netns TIMEOUT 240)
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL orvanel_signaling_net_tests \"${signaling_dir}\")")
