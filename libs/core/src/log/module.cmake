target_sources(orvanel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/log.cpp)
if(BUILD_TESTING)
  orvanel_test(core_log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS orvanel_core orvanel_core_test_support)
endif()
