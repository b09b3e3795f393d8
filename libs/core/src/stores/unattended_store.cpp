/*
 * Keeps the unattended-access switch and a salted password hash in unattended.json. Loading turns
 * a missing, unreadable or malformed file into a default store, whose empty salt and hash make
 * verify refuse. Setting a password changes memory only, so save has to follow for it to last.
 */
#include "orvanel_core/unattended/unattended_store.hpp"

#include "crypto.hpp"
#include "data_file.hpp"

#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/record.hpp"

#include <openssl/crypto.h>

namespace orvanel_core::unattended {

namespace json = orvanel_protocol::json;

namespace {

constexpr const char* kFileName = "unattended.json";

struct UnattendedStoreFields {
  static constexpr std::string_view what = "struct UnattendedStore";
  template <class S, class F>
  static void each(S& s, F&& f) {
    // This order is also the order of keys written and of positions in the array form.
    f("enabled", s.enabled, json::kRequired);
    f("salt", s.salt, json::kDefaulted);
    f("hash", s.hash, json::kDefaulted);
  }
};

}  // namespace

std::string hash_password(std::string_view salt, std::string_view password) {
  std::string input;
  input.reserve(salt.size() + 1 + password.size());
  input.append(salt).append(1, '|').append(password);
  const auto digest = stores::sha256(input);
  // Wipes the joined copy of the password; a plain memset before the string dies could be
  // optimised away.
  OPENSSL_cleanse(input.data(), input.size());
  return stores::to_hex(digest);
}

UnattendedStore UnattendedStore::load(const std::filesystem::path& data_dir) {
  const auto file = stores::read_file(data_dir / kFileName);
  if (!file.content) return {};
  auto store = json::read_text<UnattendedStore>(*file.content);
  return store ? std::move(*store) : UnattendedStore{};
}

orvanel::Status UnattendedStore::save(const std::filesystem::path& data_dir) const {
  if (auto st = stores::make_data_dir(data_dir); !st) return st;
  json::Writer w(json::Writer::Layout::Pretty);
  to_json(w);
  return stores::write_file_atomic(data_dir / kFileName, w.str());
}

void UnattendedStore::set_password(std::string_view password) {
  std::string new_salt = stores::uuid_v4_hex();
  // Hashing comes first, so if it throws, the old salt and hash still match.
  hash = hash_password(new_salt, password);
  salt = std::move(new_salt);
}

bool UnattendedStore::verify(const std::optional<std::string>& password) const {
  if (!enabled || salt.empty() || hash.empty() || !password || password->empty()) return false;
  const std::string candidate = hash_password(salt, *password);
  // Sizes are compared first because CRYPTO_memcmp reads hash.size() bytes from both sides.
  return candidate.size() == hash.size() && CRYPTO_memcmp(candidate.data(), hash.data(), hash.size()) == 0;
}

void UnattendedStore::to_json(json::Writer& w) const { json::write_record<UnattendedStoreFields>(w, *this); }

orvanel::Result<UnattendedStore> UnattendedStore::from_json(const json::Value& v, const json::Path& at) {
  return json::read_record<UnattendedStoreFields, UnattendedStore>(v, at);
}

}  // namespace orvanel_core::unattended
