/*
 * Keeps the list of recent connections in recents.json, with passwords sealed on disk and plain in
 * memory. load() reads, unseals and orders the entries; upsert() and remove() change the list and
 * write the whole file again through save(). A sealed password that does not open is set aside by
 * entry id and written back unchanged, so a key that is unreadable for a while does not cost the
 * user the password.
 */
#include "orvanel_core/recents/recents_store.hpp"

#include "data_file.hpp"
#include "password_seal.hpp"

#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/id/host_name.hpp"
#include "orvanel_protocol/json/parse.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace orvanel_core::recents {

namespace json = orvanel_protocol::json;

namespace {

constexpr const char* kFileName = "recents.json";

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would turn into a huge unsigned number and sort as the newest entry.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Gives the whole list or none: when reading fails, entries already filled in are dropped, and
// load() treats the file as damaged.
std::optional<std::vector<RecentEntry>> parse_entries(const std::string& text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  std::vector<RecentEntry> entries;
  if (!json::read(*value, entries, json::Path{})) return std::nullopt;
  return entries;
}

}  // namespace

RecentsStore RecentsStore::load(const std::optional<std::filesystem::path>& data_dir) {
  RecentsStore store;
  if (!data_dir) return store;
  // Set before reading, so a store whose file is missing or damaged can still save. Without a data
  // directory the path stays empty and save() does nothing.
  store.path = *data_dir / kFileName;
  const stores::FileRead file = stores::read_file(*store.path);
  std::optional<std::vector<RecentEntry>> entries;
  if (file.content) entries = parse_entries(*file.content);
  if (entries) {
    const bool any_sealed = std::any_of(entries->begin(), entries->end(), [](const RecentEntry& e) {
      return e.password && e.password->starts_with(stores::kSealPrefix);
    });
    if (any_sealed) {
      const auto key = stores::read_seal_key(*data_dir);
      for (auto& e : *entries) {
        if (!e.password) continue;
        auto plain = stores::unseal_password(key, *e.password, e.id);
        // The sealed text must be moved out before the next line overwrites the password. A
        // plain-text password comes back from unseal_password as it is and gets sealed at the next
        // save.
        if (!plain) store.unopened_.emplace(e.id, std::move(*e.password));
        e.password = std::move(plain);
      }
    }
    // A file of an older version may hold names as they came from the network.
    for (auto& e : *entries) e.hostname = orvanel_protocol::id::clean_host_name(e.hostname);
    store.entries = std::move(*entries);
  } else {
    // Something is there but gave no entries, so save() has to move it aside before writing; a
    // missing file needs no such care.
    store.keep_damaged_ = file.exists;
  }
  store.sort_and_cap();
  return store;
}

void RecentsStore::save() const {
  if (!path) return;
  const auto dir = path->parent_path();
  if (!stores::make_data_dir(dir)) return;  // missing and not to be made, or not this user's
  if (keep_damaged_) {
    const auto bad = std::filesystem::path(path->string() + ".bad");
    // ENOENT counts as done because nothing is left to keep. Clearing the flag stops later saves
    // from moving a good file over the .bad copy.
    if (std::rename(path->c_str(), bad.c_str()) == 0 || errno == ENOENT) keep_damaged_ = false;
  }
  const bool any_password = std::any_of(entries.begin(), entries.end(), [](const RecentEntry& e) { return e.password.has_value(); });
  // The key file is created only once there is a password to seal; passwords set aside as unopened
  // do not count, as they are already sealed.
  const auto key = any_password ? stores::read_or_create_seal_key(dir) : std::nullopt;
  json::Writer w(json::Writer::Layout::Pretty);
  w.begin_array();
  for (const auto& e : entries) {
    w.begin_object().field("id", e.id).field("display", e.display).field("hostname", e.hostname).field("last_at", e.last_at);
    // Without a key the password cannot be protected, and it is left out rather than written
    // in the clear.
    const auto unopened = unopened_.find(e.id);
    if (e.password && key)
      w.field("password", stores::seal_password(*key, *e.password, e.id));
    else if (!e.password && unopened != unopened_.end())
      w.field("password", unopened->second);
    else
      w.key("password").null();
    w.field("favorite", e.favorite).end_object();
  }
  w.end_array();
  (void)stores::write_file_atomic(*path, w.str());
}

// Puts the connection at the front with the current time, keeping the favorite mark and, unless a
// non-empty password is given, the old password. An id that is not 9 characters long is ignored.
void RecentsStore::upsert(std::string_view id, std::string_view hostname, const std::optional<std::string>& password) {
  if (id.size() != 9) return;
  RecentEntry entry;
  entry.id = std::string(id);
  entry.display = orvanel_protocol::id::format_device_id(id);
  entry.hostname = orvanel_protocol::id::clean_host_name(hostname);
  entry.last_at = now_seconds();
  const bool new_password = password && !password->empty();
  if (new_password) {
    entry.password = *password;
    // The new password takes the place of the sealed text that could not be opened.
    unopened_.erase(entry.id);
  }
  auto old = std::find_if(entries.begin(), entries.end(), [&](const RecentEntry& e) { return e.id == id; });
  if (old != entries.end()) {
    entry.favorite = old->favorite;
    if (!new_password) entry.password = std::move(old->password);
    entries.erase(old);
  }
  // Inserted first because the sort is stable: among entries of the same second and favorite
  // state, the newest call stays ahead.
  entries.insert(entries.begin(), std::move(entry));
  sort_and_cap();
  save();
}

void RecentsStore::sort_and_cap() {
  std::stable_sort(entries.begin(), entries.end(), [](const RecentEntry& a, const RecentEntry& b) {
    if (a.favorite != b.favorite) return a.favorite;
    return a.last_at > b.last_at;
  });
  // Favorites sort first, so the search from the back finds the oldest entry that is not one. When
  // only favorites are left, the list stays above kMaxRecents.
  while (entries.size() > kMaxRecents) {
    auto last = std::find_if(entries.rbegin(), entries.rend(), [](const RecentEntry& e) { return !e.favorite; });
    if (last == entries.rend()) break;
    // A reverse iterator's base() points one past its element, so stepping on first gives the
    // element itself: for the last of three, index 2 and not 3.
    entries.erase(std::next(last).base());
  }
}

// Takes the id as displayed too: "123 456 789" is reduced to "123456789" before comparing.
void RecentsStore::remove(std::string_view id) {
  std::string digits;
  for (char c : id) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  std::erase_if(entries, [&](const RecentEntry& e) { return e.id == digits; });
  unopened_.erase(digits);
  save();
}

std::vector<std::string> RecentsStore::ids() const {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

}  // namespace orvanel_core::recents
