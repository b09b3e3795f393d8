# The session engine: its public types (commands, configuration, handle, events) and its loop.
target_sources(orvanel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/core_event.cpp ${CMAKE_CURRENT_LIST_DIR}/start_engine.cpp)
if(BUILD_TESTING)
  orvanel_test(core_engine_types_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_event_test.cpp LIBS orvanel_core orvanel_core_test_support)
endif()

# The engine's loop, its handlers, the host capture task and the engine's start.
pkg_check_modules(ENGINE_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
find_package(OpenSSL REQUIRED)
set(engine_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${engine_dir}/friendly_error.cpp
  ${engine_dir}/service_requests.cpp
  ${engine_dir}/picture_event.cpp
  ${engine_dir}/picture_worker.cpp
  ${engine_dir}/cursor_coalescer.cpp
  ${engine_dir}/media_dispatch.cpp
  ${engine_dir}/media_send.cpp
  ${engine_dir}/session_end.cpp
  ${engine_dir}/service_link.cpp
  ${engine_dir}/server_messages.cpp
  ${engine_dir}/consent_prompts.cpp
  ${engine_dir}/consent.cpp
  ${engine_dir}/session_start.cpp
  ${engine_dir}/live_media.cpp
  ${engine_dir}/session_path.cpp
  ${engine_dir}/peer_watch.cpp
  ${engine_dir}/host_frame_send.cpp
  ${engine_dir}/commands.cpp
  ${engine_dir}/run_engine.cpp
  ${engine_dir}/pointer_reader.cpp
  ${engine_dir}/host_capture.cpp
)
target_link_libraries(orvanel_core PRIVATE PkgConfig::ENGINE_XCB OpenSSL::Crypto)

if(BUILD_TESTING)
  orvanel_test(core_engine_test
    SOURCES ${engine_dir}/friendly_error_test.cpp ${engine_dir}/media_dispatch_test.cpp
            ${engine_dir}/start_engine_test.cpp ${engine_dir}/picture_worker_test.cpp
            ${engine_dir}/consent_prompts_test.cpp
    LIBS orvanel_core orvanel_core_test_support)
  orvanel_test(core_engine_capture_test SOURCES ${engine_dir}/host_capture_test.cpp
    ${engine_dir}/host_capture_shelf_test.cpp ${engine_dir}/host_frame_order_test.cpp
    LIBS orvanel_core orvanel_core_test_capture PkgConfig::ENGINE_XCB LABELS x11 WRAPPER xvfb)
  orvanel_test(core_engine_trust_test SOURCES ${engine_dir}/engine_trust_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::ENGINE_XCB OpenSSL::Crypto LABELS net WRAPPER xvfb TIMEOUT 300)
  orvanel_test(core_engine_consent_test SOURCES ${engine_dir}/engine_consent_test.cpp
    LIBS orvanel_core orvanel_core_test_support LABELS net WRAPPER xvfb TIMEOUT 180)
  orvanel_test(core_engine_error_routing_test SOURCES ${engine_dir}/engine_error_routing_test.cpp
    LIBS orvanel_core orvanel_core_test_support LABELS net WRAPPER xvfb TIMEOUT 180)
  orvanel_test(core_engine_path_test SOURCES ${engine_dir}/engine_path_test.cpp
    LIBS orvanel_core orvanel_core_test_support LABELS net WRAPPER xvfb TIMEOUT 120)
  # About 40 s by design: 25 s of a stalled service, captured in real time.
  orvanel_test(core_engine_stall_test SOURCES ${engine_dir}/engine_stall_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::ENGINE_XCB LABELS net WRAPPER xvfb TIMEOUT 300)
  orvanel_test(core_engine_dns_test SOURCES ${engine_dir}/engine_dns_test.cpp
    LIBS orvanel_core orvanel_core_test_support LABELS net WRAPPER xvfb TIMEOUT 120)
  # Its own executable: it replaces the global operator new to measure what the engine holds.
  orvanel_test(core_engine_message_limit_test SOURCES ${engine_dir}/engine_message_limit_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_protocol_test_support LABELS net WRAPPER xvfb TIMEOUT 120)
endif()

# Tests against the real connection service, once apps/server has defined its harness.
function(orvanel_engine_net_tests dir)
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT TARGET orvanel_server_harness)
    if("apps/server" IN_LIST ORVANEL_APPS)
      message(FATAL_ERROR "apps/server defines no orvanel_server_harness: the engine's network tests cannot be registered")
    endif()
    message(STATUS "The engine's network tests against the real service left out: apps/server is not in ORVANEL_APPS")
    return()
  endif()
  orvanel_test(core_engine_net_test SOURCES ${dir}/engine_net_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness PkgConfig::ENGINE_XCB
    LABELS net WRAPPER xvfb TIMEOUT 300)
  orvanel_test(core_engine_crowd_test SOURCES ${dir}/engine_crowd_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 300)
  orvanel_test(core_engine_flood_test SOURCES ${dir}/engine_flood_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness orvanel_protocol_test_support PkgConfig::ENGINE_XCB
    LABELS net WRAPPER xvfb TIMEOUT 240)
  # Its own executable: it replaces the global operator new to measure what the viewer holds.
  orvanel_test(core_engine_hostile_host_test SOURCES ${dir}/engine_hostile_host_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness orvanel_protocol_test_support
    LABELS net WRAPPER xvfb TIMEOUT 240)
  # What these two guard is how the C library's allocator gives memory back after a session
  # (its large-block threshold and trims); AddressSanitizer replaces that allocator with its own,
  # so under it they would measure its quarantine instead: the sanitizer build leaves them out.
  if(NOT ORVANEL_SANITIZE)
    # Measures the whole process's resident size across sessions: an executable of its own.
    orvanel_test(core_engine_session_memory_test SOURCES ${dir}/engine_session_memory_test.cpp
      LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
      LABELS net WRAPPER xvfb TIMEOUT 600 COST 170)
    # The same for a viewer engine, its hosts processes of their own; it paints its X screen.
    orvanel_test(core_engine_viewer_memory_test SOURCES ${dir}/engine_viewer_memory_test.cpp
      LIBS orvanel_core orvanel_core_test_capture orvanel_core_test_support orvanel_server_harness PkgConfig::ENGINE_XCB
      LABELS net WRAPPER xvfb TIMEOUT 600)
  endif()
  # A scripted viewer with a peer session of its own; it presses keys on its X server.
  pkg_check_modules(ENGINE_TEST_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0)
  orvanel_test(core_engine_hostile_viewer_test SOURCES ${dir}/engine_hostile_viewer_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness PkgConfig::ENGINE_TEST_GST
    LABELS net WRAPPER xvfb TIMEOUT 240)
  target_compile_definitions(core_engine_hostile_viewer_test PRIVATE GST_USE_UNSTABLE_API)
  # It types into its X server and owns its clipboard: no other test may share that server.
  set_tests_properties(core_engine_flood_test PROPERTIES RUN_SERIAL TRUE)
  orvanel_test(core_engine_direct_test SOURCES ${dir}/engine_direct_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 240 COST 50)
  orvanel_test(core_engine_clipboard_test SOURCES ${dir}/engine_clipboard_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 240)
  # Its namespace silently drops every packet between the veth addresses.
  orvanel_test(core_engine_fallback_test SOURCES ${dir}/engine_fallback_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 240)
  target_compile_definitions(core_engine_fallback_test PRIVATE
    ORVANEL_DROP_DIRECT_SCRIPT="${ORVANEL_SCRIPTS}/netns-drop-direct.sh")
  # Its namespace restarts the service and drops the peers' packets for a while.
  orvanel_test(core_engine_session_loss_test SOURCES ${dir}/engine_session_loss_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 300)
  target_compile_definitions(core_engine_session_loss_test PRIVATE
    ORVANEL_DROP_DIRECT_SCRIPT="${ORVANEL_SCRIPTS}/netns-drop-direct.sh")
  # Under the sanitizers on a loaded machine the host's ICE agent checked none of the candidates
  # within 90 s, so the bound could not be seen there: that build leaves it out.
  if(NOT ORVANEL_SANITIZE)
    # A scripted viewer with a peer session of its own; it listens on 200 UDP ports of its namespace.
    orvanel_test(core_engine_late_candidates_test SOURCES ${dir}/engine_late_candidates_test.cpp
      LIBS orvanel_core orvanel_core_test_support orvanel_server_harness PkgConfig::ENGINE_TEST_GST
      LABELS net WRAPPER xvfb TIMEOUT 180)
    target_compile_definitions(core_engine_late_candidates_test PRIVATE GST_USE_UNSTABLE_API)
  endif()
  # Its namespace drops every packet between the veth addresses while it paints its X screen.
  orvanel_test(core_engine_teardown_guard_test SOURCES ${dir}/engine_teardown_guard_test.cpp
    LIBS orvanel_core orvanel_core_test_capture orvanel_core_test_support orvanel_server_harness PkgConfig::ENGINE_XCB
    LABELS net WRAPPER xvfb TIMEOUT 600 COST 85)
  target_compile_definitions(core_engine_teardown_guard_test PRIVATE
    ORVANEL_DROP_DIRECT_SCRIPT="${ORVANEL_SCRIPTS}/netns-drop-direct.sh")
  # Its namespace drops the packets of one peer, or of its direct path, for a while.
  orvanel_test(core_engine_liveness_test SOURCES ${dir}/engine_liveness_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 300 COST 60)
  # It stops the service's process (SIGSTOP) to silence it.
  orvanel_test(core_engine_expiry_test SOURCES ${dir}/engine_connect_expiry_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb TIMEOUT 180)
  orvanel_test(core_engine_start_test SOURCES ${dir}/engine_start_test.cpp
    LIBS orvanel_core orvanel_core_test_support orvanel_server_harness
    LABELS net WRAPPER xvfb XVFB_SIZE 3840x2160 TIMEOUT 240)
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL orvanel_engine_net_tests \"${engine_dir}\")")
