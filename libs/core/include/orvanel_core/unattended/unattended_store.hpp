#pragma once
// The unattended-access setting, kept in unattended.json in the data directory: on/off and a
// salted SHA-256 hash of the password (the password itself is never kept).
// Called from the engine loop only; file access is blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::unattended {

// SHA-256 over salt, "|", password; 64 lowercase hexadecimal digits.
std::string hash_password(std::string_view salt, std::string_view password);

struct UnattendedStore {
  bool enabled = false;
  std::string salt;  // 32 lowercase hex digits, empty while no password was set
  std::string hash;  // hash_password(salt, password), empty while no password was set

  bool has_password() const { return !salt.empty() && !hash.empty(); }

  // Reads unattended.json in `data_dir`; a missing or damaged file gives the default (off, no
  // password). Never writes.
  static UnattendedStore load(const std::filesystem::path& data_dir);

  // Writes unattended.json in `data_dir`, creating the directory first; the error names the
  // failing step and the system's error.
  orvanel::Status save(const std::filesystem::path& data_dir) const;

  // A new random salt and the hash of `password` under it; `enabled` is unchanged and nothing
  // is written.
  void set_password(std::string_view password);

  // True only when enabled, a password is stored, and `password` is given, not empty and
  // matches (compared in constant time).
  bool verify(const std::optional<std::string>& password) const;

  void to_json(orvanel_protocol::json::Writer& w) const;
  static orvanel::Result<UnattendedStore> from_json(const orvanel_protocol::json::Value& v,
                                                    const orvanel_protocol::json::Path& at);
};

}  // namespace orvanel_core::unattended
