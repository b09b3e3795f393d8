# The viewer's H.264 decoder (OpenH264), JPEG out straight from the decoded planes.
pkg_check_modules(DECODE_LIBS REQUIRED IMPORTED_TARGET openh264 libturbojpeg)
set(decode_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${decode_dir}/i420_to_rgba.cpp
  ${decode_dir}/h264_decoder.cpp
  ${decode_dir}/sps_colour.cpp
  ${decode_dir}/warm_decoder.cpp
)
set_source_files_properties(${decode_dir}/i420_to_rgba.cpp PROPERTIES COMPILE_OPTIONS "-O3")
target_link_libraries(orvanel_core PRIVATE PkgConfig::DECODE_LIBS)

if(BUILD_TESTING)
  orvanel_test(core_decode_test SOURCES ${decode_dir}/i420_to_rgba_test.cpp ${decode_dir}/h264_decoder_test.cpp
    ${decode_dir}/colour_bars_test.cpp
    LIBS orvanel_core orvanel_core_test_support)
endif()

if(BUILD_TESTING AND (NOT modules OR "capture" IN_LIST modules) AND (NOT modules OR "encode" IN_LIST modules))
  orvanel_test(core_media_roundtrip_test SOURCES ${decode_dir}/media_roundtrip_test.cpp
    LIBS orvanel_core orvanel_core_test_capture LABELS x11 WRAPPER xvfb)
endif()
