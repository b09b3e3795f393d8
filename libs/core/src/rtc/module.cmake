# Peer session on GStreamer's webrtcbin (with libnice), and the H.264 RTP depacketizer.
pkg_check_modules(RTC_GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0 gstreamer-app-1.0 gstreamer-rtp-1.0 gstreamer-sdp-1.0 gstreamer-video-1.0 gstreamer-webrtc-1.0)

set(rtc_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${rtc_dir}/access_unit_joiner.cpp
  ${rtc_dir}/answer_preferences.cpp
  ${rtc_dir}/callbacks.cpp
  ${rtc_dir}/gst_promise.cpp
  ${rtc_dir}/gst_util.cpp
  ${rtc_dir}/h264_depacketizer.cpp
  ${rtc_dir}/ice_config.cpp
  ${rtc_dir}/peer_connection.cpp
  ${rtc_dir}/peer_liveness.cpp
  ${rtc_dir}/rtc_session.cpp
  ${rtc_dir}/sctp_teardown.cpp
  ${rtc_dir}/warm_up.cpp
)
# GStreamer's headers come in as system headers, so their warnings do not fail our build.
target_link_libraries(orvanel_core PRIVATE PkgConfig::RTC_GST)
target_compile_definitions(orvanel_core PRIVATE GST_USE_UNSTABLE_API)

if(BUILD_TESTING)
  orvanel_test(core_rtc_depacketizer_test SOURCES ${rtc_dir}/h264_depacketizer_test.cpp
    ${rtc_dir}/access_unit_joiner_test.cpp ${rtc_dir}/key_frame_throttle_test.cpp
    LIBS orvanel_core orvanel_core_test_support)
  orvanel_test(core_rtc_ice_mapping_test SOURCES ${rtc_dir}/ice_mapping_test.cpp
    LIBS orvanel_core orvanel_core_test_support)
  # Its own executable: GStreamer starts once a process, here with a registry of the test's own.
  orvanel_test(core_rtc_gst_init_test SOURCES ${rtc_dir}/gst_init_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::RTC_GST LABELS unit)
  if(ORVANEL_SANITIZE MATCHES "address")
    # The scan loads every installed plugin into the process, and with them libraries that keep
    # memory they never free (fontconfig, camera drivers): no leak check here, the other checks stay.
    set_tests_properties(core_rtc_gst_init_test PROPERTIES ENVIRONMENT "LSAN_OPTIONS=detect_leaks=0")
  endif()

  # Real webrtcbin peers: only inside a private network namespace of their own.
  pkg_check_modules(RTC_TEST_H264 REQUIRED IMPORTED_TARGET openh264)
  orvanel_test(core_rtc_session_test SOURCES ${rtc_dir}/rtc_session_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::RTC_GST PkgConfig::RTC_TEST_H264
    LABELS net WRAPPER netns TIMEOUT 240)
  # Its namespace also drops every packet between the veth addresses for a while.
  target_compile_definitions(core_rtc_session_test PRIVATE GST_USE_UNSTABLE_API
    ORVANEL_DROP_DIRECT_SCRIPT="${ORVANEL_SCRIPTS}/netns-drop-direct.sh")
  # A real TURN server (coturn's turnserver) started by the test inside the namespace.
  orvanel_test(core_rtc_turn_test SOURCES ${rtc_dir}/rtc_turn_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::RTC_GST LABELS net WRAPPER netns TIMEOUT 120)
  target_compile_definitions(core_rtc_turn_test PRIVATE GST_USE_UNSTABLE_API)
endif()
