/*
 * Turns a suggested download name into a path that is still free in the target directory.
 * free_destination cleans the name first, then tries numbered variants.
 */
#include "download_name.hpp"

#include <system_error>

namespace webview::detail {

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    // The cast keeps bytes from 0x80 up, so UTF-8 names survive where char is signed.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  while (!name.empty() && (name.front() == ' ' || name.front() == '.')) name.erase(0, 1);
  if (name.empty()) name = "download";
  return name;
}

std::optional<std::filesystem::path> free_destination(const std::filesystem::path& dir, std::string_view suggested) {
  const std::string name = safe_file_name(suggested);
  std::string stem = name, ext;
  // Splits at the last dot: "a.tar.gz" becomes "a.tar-1.gz".
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (int n = 0; n < 10000; ++n) {
    std::filesystem::path p = dir / (n == 0 ? name : stem + "-" + std::to_string(n) + ext);
    std::error_code ec;
    // Does not follow links, so a dangling symlink counts as taken. A failed check is not
    // not_found either, and that name is skipped.
    if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found) return p;
  }
  return std::nullopt;
}

}  // namespace webview::detail
