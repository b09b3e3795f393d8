#include "password_seal.hpp"

#include "data_file.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <span>

namespace orvanel_core::stores {
namespace {

std::optional<AeadKey> key_from(const FileRead& file) {
  if (!file.content || file.content->size() != kAeadKeySize) return std::nullopt;
  AeadKey key{};
  std::copy(file.content->begin(), file.content->end(), reinterpret_cast<char*>(key.data()));
  return key;
}

}  // namespace

std::optional<AeadKey> read_seal_key(const std::filesystem::path& dir) { return key_from(read_file(dir / kSealKeyFile)); }

std::optional<AeadKey> read_or_create_seal_key(const std::filesystem::path& dir) {
  const auto path = dir / kSealKeyFile;
  const FileRead existing = read_file(path);
  if (auto key = key_from(existing)) return key;
  AeadKey key{};
  random_bytes(key);
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // A damaged key file is replaced; a missing one is created unless another writer got there
  // first, in which case that writer's key is the one to use.
  const bool stored = existing.exists ? write_file_atomic(path, bytes).ok() : write_file_exclusive(path, bytes).ok();
  if (stored) return key;
  OPENSSL_cleanse(key.data(), key.size());
  return key_from(read_file(path));
}

std::string seal_password(const AeadKey& key, std::string_view password, std::string_view id) {
  const std::string box = aead_seal(key, password, id);
  return std::string(kSealPrefix) +
         base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(box.data()), box.size()));
}

std::string unseal_password(const std::optional<AeadKey>& key, const std::string& stored, std::string_view id) {
  if (!key || !stored.starts_with(kSealPrefix)) return stored;
  auto box = base64_decode(std::string_view(stored).substr(kSealPrefix.size()));
  if (!box) return stored;
  auto plain = aead_open(*key, *box, id);
  return plain ? std::move(*plain) : stored;
}

}  // namespace orvanel_core::stores
