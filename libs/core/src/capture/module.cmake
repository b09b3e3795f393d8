# Screen capture over xcb: RandR monitors, MIT-SHM images (GetImage without it), libyuv scaling,
# DAMAGE reports of what changed.
pkg_check_modules(CAPTURE_XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-shm xcb-damage)
find_path(LIBYUV_INCLUDE_DIR libyuv/scale_argb.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
set(capture_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${capture_dir}/display_rules.cpp
  ${capture_dir}/pixels.cpp
  ${capture_dir}/plane_scale.cpp
  ${capture_dir}/x_session.cpp
  ${capture_dir}/screen_capturer.cpp
  ${capture_dir}/displays.cpp
  ${capture_dir}/screen_changes.cpp
)
set_source_files_properties(${capture_dir}/pixels.cpp ${capture_dir}/plane_scale.cpp PROPERTIES COMPILE_OPTIONS "-O3")
target_include_directories(orvanel_core SYSTEM PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(orvanel_core PRIVATE PkgConfig::CAPTURE_XCB ${LIBYUV_LIBRARY})

if(BUILD_TESTING)
  orvanel_test(core_capture_rules_test SOURCES ${capture_dir}/display_rules_test.cpp ${capture_dir}/pixels_test.cpp
    ${capture_dir}/plane_scale_test.cpp ${capture_dir}/shrink_quality_test.cpp
    LIBS orvanel_core orvanel_core_test_capture ${LIBYUV_LIBRARY})
  target_include_directories(core_capture_rules_test SYSTEM PRIVATE ${LIBYUV_INCLUDE_DIR})
  orvanel_test(core_capture_x11_test SOURCES ${capture_dir}/screen_capturer_test.cpp ${capture_dir}/capture_i420_test.cpp
    LIBS orvanel_core orvanel_core_test_capture ${LIBYUV_LIBRARY} LABELS x11 WRAPPER xvfb)
  target_include_directories(core_capture_x11_test SYSTEM PRIVATE ${LIBYUV_INCLUDE_DIR})
endif()
