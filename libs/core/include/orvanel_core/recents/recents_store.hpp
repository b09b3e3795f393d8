#pragma once
// The recent connections, kept in recents.json in the data directory: favourites first, then
// the most recent first, at most 20 entries that are not favourites.
//
// Without a data directory the list lives in memory only. Passwords are written to the file
// only in a protected form (never in the clear); plain-text passwords of older files are read.
// Called from the engine loop only; file access is blocking.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel_core/recents/recent_entry.hpp"

namespace orvanel_core::recents {

inline constexpr std::size_t kMaxRecents = 20;

struct RecentsStore {
  std::vector<RecentEntry> entries;
  std::optional<std::filesystem::path> path;  // recents.json; none without a data directory

  // Reads recents.json in `data_dir` (a missing or damaged file gives an empty list), then
  // sorts and caps. Never writes.
  static RecentsStore load(const std::optional<std::filesystem::path>& data_dir);

  // Writes every entry to `path` (nothing without one); failures are ignored. The first save
  // after loading a damaged file keeps that file as recents.json.bad.
  void save() const;

  // Records a session with the peer `id` (exactly 9 bytes, else nothing happens) and saves.
  void upsert(std::string_view id, std::string_view hostname, const std::optional<std::string>& password);

  void sort_and_cap();

  // Removes every entry whose id equals the ASCII digits of `id`, then saves.
  void remove(std::string_view id);

  std::vector<std::string> ids() const;

 private:
  mutable bool keep_damaged_ = false;
  // Protected passwords that did not open (by entry id): written back unchanged, so that the
  // right key opens them again, until the entry gets a new password.
  std::map<std::string, std::string> unopened_;
};

}  // namespace orvanel_core::recents
