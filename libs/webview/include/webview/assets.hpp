#pragma once
// The embedded asset set: files compiled into the program, each stored Brotli-compressed and
// decompressed only when served. A generated source (webview_embed_assets in CMake) defines a
// function returning the set:
//
//   const webview::AssetSet& set = my_app::assets();
//   if (const webview::Asset* a = set.find("/index.html")) {
//     std::optional<std::string> bytes = webview::decompress(*a);   // nullopt if corrupt
//   }

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webview {

struct Asset {
  std::string_view path;       // absolute URL path, e.g. "/assets/index.js"
  std::string_view mime;       // content type sent with it, e.g. "text/javascript"
  const unsigned char* data;   // Brotli stream (RFC 7932)
  std::size_t size;            // compressed size
  std::size_t plain_size;      // size after decompression
};

struct AssetSet {
  std::span<const Asset> files;
  // "'sha256-<base64>'" of each script named at build time, in the order named.
  std::span<const std::string_view> script_hashes;

  const Asset* find(std::string_view path) const;
};

// The plain bytes of an asset, or nullopt when its stream is corrupt or of the wrong size.
std::optional<std::string> decompress(const Asset& asset);

// The content type used for a file name, by its extension (build tool and tests).
std::string_view mime_for(std::string_view file_name);

}  // namespace webview
