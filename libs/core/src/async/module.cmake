# Async primitives: channel, select, mutex, runtime; and the GLib main-loop bridge for a
# consumer on the GTK thread (left out of the ThreadSanitizer build: GLib's own locking is not
# visible to it).
target_sources(orvanel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp)
# GCC 12 reports Asio's own internals once they are inlined into coroutine code: any_io_executor
# comparing strands and work-tracked executors (-Wnull-dereference), and the awaitable frames'
# recycling allocator (-Wmismatched-new-delete). Neither can be confined to the system headers,
# so users of the core's async headers go without these two.
target_compile_options(orvanel_core PUBLIC -Wno-null-dereference -Wno-mismatched-new-delete)

set(async_glib ON)
if(ORVANEL_SANITIZE MATCHES "thread")
  set(async_glib OFF)
  # Asio's fenced blocks use std::atomic_thread_fence, which GCC flags under ThreadSanitizer.
  target_compile_options(orvanel_core PUBLIC -Wno-tsan)
endif()
if(async_glib)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_sources(orvanel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/glib_receiver.cpp)
  target_link_libraries(orvanel_core PUBLIC PkgConfig::GLIB)
endif()

if(BUILD_TESTING)
  orvanel_test(core_async_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/channel_test.cpp
               LIBS orvanel_core orvanel_core_test_support LABELS unit TIMEOUT 240)
  orvanel_test(core_async_select_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/select_test.cpp
               LIBS orvanel_core orvanel_core_test_support LABELS unit TIMEOUT 240)
  orvanel_test(core_async_runtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
               LIBS orvanel_core orvanel_core_test_support LABELS unit TIMEOUT 240)
  orvanel_test(core_async_mutex_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mutex_test.cpp
               LIBS orvanel_core orvanel_core_test_support LABELS unit TIMEOUT 240)
  if(async_glib)
    orvanel_test(core_async_glib_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/glib_receiver_test.cpp
                 LIBS orvanel_core orvanel_core_test_support LABELS unit TIMEOUT 240)
  endif()
endif()
