# Display-server detection from the environment; returning freed memory to the system.
target_sources(orvanel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/display_backend.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/freed_memory.cpp)
if(BUILD_TESTING)
  orvanel_test(core_platform_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_backend_test.cpp LIBS orvanel_core orvanel_core_test_support)
endif()
