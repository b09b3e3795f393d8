# input: injection of the viewer's pointer and keyboard through libxdo, the X11 clipboard over
# xcb, and the starting of outside programs.
pkg_check_modules(INPUT_X REQUIRED IMPORTED_TARGET x11 xtst xcb xkbcommon)
find_library(XDO_LIBRARY xdo REQUIRED)
find_path(XDO_INCLUDE_DIR xdo.h REQUIRED)

set(input_dir ${CMAKE_CURRENT_LIST_DIR})
target_sources(orvanel_core PRIVATE
  ${input_dir}/key_map.cpp
  ${input_dir}/keysym.cpp
  ${input_dir}/pointer_map.cpp
  ${input_dir}/utf8.cpp
  ${input_dir}/spawn.cpp
  ${input_dir}/x_keyboard.cpp
  ${input_dir}/key_ledger.cpp
  ${input_dir}/key_typer.cpp
  ${input_dir}/xdo_device.cpp
  ${input_dir}/injector.cpp
  ${input_dir}/input_queue.cpp
  ${input_dir}/injector_sink.cpp
  ${input_dir}/clipboard_xcb.cpp
  ${input_dir}/clipboard_read.cpp
  ${input_dir}/clipboard_owner.cpp)
target_include_directories(orvanel_core SYSTEM PRIVATE ${XDO_INCLUDE_DIR})
target_link_libraries(orvanel_core PRIVATE ${XDO_LIBRARY} PkgConfig::INPUT_X)

if(BUILD_TESTING)
  orvanel_test(core_input_keys_test
    SOURCES ${input_dir}/key_map_test.cpp ${input_dir}/pointer_map_test.cpp
    LIBS orvanel_core orvanel_core_test_support)
  orvanel_test(core_input_spawn_test SOURCES ${input_dir}/spawn_test.cpp LIBS orvanel_core orvanel_core_test_support)
  orvanel_test(core_input_queue_test SOURCES ${input_dir}/input_queue_test.cpp LIBS orvanel_core orvanel_core_test_support)
  orvanel_test(core_input_injector_test
    SOURCES ${input_dir}/injector_test.cpp
    LIBS orvanel_core orvanel_core_test_input PkgConfig::INPUT_X
    LABELS x11 WRAPPER xvfb)
  orvanel_test(core_input_clipboard_test
    SOURCES ${input_dir}/clipboard_test.cpp
    LIBS orvanel_core orvanel_core_test_support PkgConfig::INPUT_X
    LABELS x11 WRAPPER xvfb)
  # The clipboard and the keyboard belong to the whole X server: these two must not share one
  # with another test, which two wrappers started at the same instant could end up doing.
  set_tests_properties(core_input_injector_test core_input_clipboard_test PROPERTIES RUN_SERIAL TRUE)
endif()
