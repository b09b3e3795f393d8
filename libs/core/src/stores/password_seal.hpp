#pragma once
// The protected form of a recent connection's password in recents.json:
//   "orvanel-sealed:v1:" + Base64(nonce || AES-256-GCM ciphertext || tag)
// under a random key of this installation, kept in its own file (mode 0600) in the data
// directory and created when first needed. The entry's id is bound in as associated data.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "crypto.hpp"

namespace orvanel_core::stores {

inline constexpr std::string_view kSealPrefix = "orvanel-sealed:v1:";
inline constexpr std::string_view kSealKeyFile = "recents.key";

// The key in `dir`, when a valid one is there; nothing is created.
std::optional<AeadKey> read_seal_key(const std::filesystem::path& dir);
inline constexpr std::string_view kSealKeyBadFile = "recents.key.bad";

// The key in `dir`, creating it when missing; none when it cannot be stored. A key file that
// is there but cannot be read is left alone (and gives none), so the passwords it opens stay
// openable; one that reads but is not a key is first moved aside as recents.key.bad (unless
// that name is taken, which again gives none).
std::optional<AeadKey> read_or_create_seal_key(const std::filesystem::path& dir);

std::string seal_password(const AeadKey& key, std::string_view password, std::string_view id);
// The password of a stored value: the unsealed text when `stored` is in the protected form and
// authenticates, none when it is in that form but does not open, and `stored` itself when it
// is not (a plain-text password of an older file).
std::optional<std::string> unseal_password(const std::optional<AeadKey>& key, const std::string& stored,
                                           std::string_view id);

}  // namespace orvanel_core::stores
