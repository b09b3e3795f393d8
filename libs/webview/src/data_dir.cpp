/*
 * Finds the per-user data directory for an application. The lookups go through DataDirSources, so
 * the rules in user_data_dir can run on other sources than the real environment and password
 * database.
 */
#include "webview/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace webview {

DataDirSources system_sources() {
  DataDirSources s;
  s.env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  s.passwd_home = []() -> std::optional<std::string> {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // The system may give no size hint (-1); 16 KiB is the start then.
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small: double it and retry, until it reaches 1 MiB.
    while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // Copied because pw_dir points into `buf`, which ends with this call.
    return std::string(found->pw_dir);
  };
  return s;
}

std::optional<std::filesystem::path> user_data_dir(const DataDirSources& src) {
  // A relative XDG_DATA_HOME is ignored, as the base directory specification asks, and HOME is
  // tried next.
  if (auto xdg = src.env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg);
  }
  std::optional<std::string> home = src.env("HOME");
  // An empty HOME counts as unset.
  if (!home || home->empty()) home = src.passwd_home();
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home) / ".local/share";
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier, const DataDirSources& src) {
  auto base = user_data_dir(src);
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

}  // namespace webview
