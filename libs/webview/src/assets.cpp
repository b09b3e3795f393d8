/*
 * Looks up embedded files by path, unpacks their Brotli data and picks a content type from the
 * file name. The three functions share no state.
 */
#include "webview/assets.hpp"

#include <brotli/decode.h>

namespace webview {

// Exact, case-sensitive match; with duplicate paths the first entry wins. The pointer refers into
// `files`.
const Asset* AssetSet::find(std::string_view path) const {
  for (const Asset& a : files) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
  // In: the room in `out`. Out: the bytes written, so a stream that unpacks to fewer than
  // plain_size bytes is refused below.
  std::size_t decoded = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.plain_size) {
    return std::nullopt;
  }
  return out;
}

std::string_view mime_for(std::string_view name) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry table[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript"},            {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},              {".txt", "text/plain; charset=utf-8"},
  };
  for (const Entry& e : table) {
    // The strict size test means a bare ".js" has no type of its own and gets the fallback.
    if (name.size() > e.ext.size() && name.ends_with(e.ext)) return e.mime;
  }
  return "application/octet-stream";
}

}  // namespace webview
