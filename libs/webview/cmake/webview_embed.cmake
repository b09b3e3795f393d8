# webview_embed_assets(<target> FUNCTION <ns::name> ROOT <dir> FILES <rel>... [HASH <rel>...])
# Generates a source defining `const webview::AssetSet& <ns::name>()` over the files (Brotli,
# decompressed when served) and adds it to <target>. HASH names the scripts whose SHA-256 hash
# goes into the set, in that order. The source is regenerated when a file changes.
function(webview_embed_assets target)
  cmake_parse_arguments(E "" "FUNCTION;ROOT" "FILES;HASH" ${ARGN})
  string(MAKE_C_IDENTIFIER "${E_FUNCTION}" stem)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}_assets.cpp")
  set(deps "")
  foreach(f ${E_FILES})
    list(APPEND deps "${E_ROOT}/${f}")
  endforeach()
  set(hash_args "")
  foreach(h ${E_HASH})
    list(APPEND hash_args --hash "${h}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND webview_embed --out "${out}" --function "${E_FUNCTION}" --root "${E_ROOT}" ${hash_args} ${E_FILES}
    DEPENDS webview_embed ${deps}
    COMMENT "Embedding web assets for ${E_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_link_libraries(${target} PUBLIC webview_base)
endfunction()
