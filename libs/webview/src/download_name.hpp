#pragma once
// Where a download goes: the page's suggested name reduced to a plain file name, inside the
// download directory, never over an existing file ("shot.png", "shot-1.png", ...).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace webview::detail {

// The last path component of `suggested` with control characters removed; "download" when
// nothing usable is left (empty, ".", "..").
std::string safe_file_name(std::string_view suggested);

// The first of name, stem-1.ext, stem-2.ext, ... that does not exist in `dir` (bounded search).
std::optional<std::filesystem::path> free_destination(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace webview::detail
