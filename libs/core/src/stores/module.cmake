# The engine's data stores: recent connections, unattended access, installation identity.
find_package(OpenSSL 3 REQUIRED)
target_sources(orvanel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_seal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recent_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recents_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unattended_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_id.cpp)
target_link_libraries(orvanel_core PRIVATE OpenSSL::Crypto)

if(BUILD_TESTING)
  orvanel_test(core_stores_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recents_store_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/recent_entry_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/unattended_store_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/install_id_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/data_file_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/data_owner_test.cpp
    LIBS orvanel_core orvanel_core_test_support OpenSSL::Crypto
    LABELS unit)
  target_include_directories(core_stores_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
