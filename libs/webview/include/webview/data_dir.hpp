#pragma once
// The per-user application data directory: $XDG_DATA_HOME when it is an absolute path, else the
// home directory ($HOME when set and not empty, else the password database's entry) joined with
// ".local/share"; then joined with the application identifier. Read afresh at every call (GLib's
// resolver caches its answer and accepts a relative XDG_DATA_HOME). Nothing is created.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webview {

struct DataDirSources {
  // Value of an environment variable, nullopt when unset.
  std::function<std::optional<std::string>(const char*)> env;
  // The current user's home directory from the password database, nullopt when unknown.
  std::function<std::optional<std::string>()> passwd_home;
};

// The process environment and getpwuid_r.
DataDirSources system_sources();

std::optional<std::filesystem::path> user_data_dir(const DataDirSources& src);
std::optional<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                  const DataDirSources& src = system_sources());

}  // namespace webview
