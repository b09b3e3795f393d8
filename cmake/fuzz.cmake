# libFuzzer targets, each run for a bounded time as a ctest test labelled "fuzz". The seed
# corpus is copied into the build tree, which is where the fuzzer adds what it finds.
set(PROTOCOL_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under ctest")

# orvanel_fuzz_target(<name> <library> [MAX_LEN bytes]): <name>.cpp linked with <library>,
# run over corpus/<name>/.
function(orvanel_fuzz_target target library)
  cmake_parse_arguments(F "" "MAX_LEN" "" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 4096)
  endif()
  add_executable(${target} ${target}.cpp)
  target_link_libraries(${target} PRIVATE ${library})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  orvanel_warnings(${target})

  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus/${target}")
  file(MAKE_DIRECTORY "${corpus}")
  file(COPY "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${target}/" DESTINATION "${corpus}")
  add_test(NAME ${target}
           COMMAND ${target} -max_total_time=${PROTOCOL_FUZZ_SECONDS} -max_len=${F_MAX_LEN} -timeout=10
                   -rss_limit_mb=2048 -print_final_stats=1 "${corpus}")
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 180)
endfunction()
