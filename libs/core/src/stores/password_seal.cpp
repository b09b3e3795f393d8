#include "password_seal.hpp"

#include "data_file.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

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
  if (existing.exists) {
    // Never overwritten: the saved passwords may still open with it once it is readable.
    if (!existing.content) return std::nullopt;
    // link() keeps an earlier recents.key.bad: it fails when that name is taken.
    const auto bad = dir / kSealKeyBadFile;
    if (::link(path.c_str(), bad.c_str()) != 0) return std::nullopt;
    if (::unlink(path.c_str()) != 0) return std::nullopt;
  }
  AeadKey key{};
  random_bytes(key);
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  // Created unless another writer got there first, in which case that writer's key is the one
  // to use.
  if (write_file_exclusive(path, bytes).ok()) return key;
  OPENSSL_cleanse(key.data(), key.size());
  return key_from(read_file(path));
}

std::string seal_password(const AeadKey& key, std::string_view password, std::string_view id) {
  const std::string box = aead_seal(key, password, id);
  return std::string(kSealPrefix) +
         base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(box.data()), box.size()));
}

std::optional<std::string> unseal_password(const std::optional<AeadKey>& key, const std::string& stored,
                                           std::string_view id) {
  if (!stored.starts_with(kSealPrefix)) return stored;
  if (!key) return std::nullopt;
  auto box = base64_decode(std::string_view(stored).substr(kSealPrefix.size()));
  if (!box) return std::nullopt;
  auto plain = aead_open(*key, *box, id);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

}  // namespace orvanel_core::stores
