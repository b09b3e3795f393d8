# H.264 (OpenH264) and JPEG (TurboJPEG) encoders of the host's pictures.
pkg_check_modules(ENCODE_LIBS REQUIRED IMPORTED_TARGET openh264 libturbojpeg)
set(encode_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${encode_dir}/i420.cpp
  ${encode_dir}/h264_encoder.cpp
  ${encode_dir}/jpeg_encoder.cpp
  ${encode_dir}/i420_to_jpeg.cpp
  ${encode_dir}/jpeg_compressor.cpp
  ${encode_dir}/build_encoder.cpp
)
# The colour conversion runs on every picture: let the compiler vectorise it.
set_source_files_properties(${encode_dir}/i420.cpp ${encode_dir}/i420_to_jpeg.cpp PROPERTIES COMPILE_OPTIONS "-O3")
target_link_libraries(orvanel_core PRIVATE PkgConfig::ENCODE_LIBS)

if(BUILD_TESTING)
  orvanel_test(core_encode_test SOURCES ${encode_dir}/i420_test.cpp ${encode_dir}/h264_encoder_test.cpp
    ${encode_dir}/jpeg_encoder_test.cpp ${encode_dir}/i420_to_jpeg_test.cpp ${encode_dir}/build_encoder_test.cpp LIBS orvanel_core orvanel_core_test_support)
endif()
