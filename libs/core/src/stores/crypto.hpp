#pragma once
// The cryptographic helpers of the data stores, over OpenSSL.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanel_core::stores {

// Bytes from OpenSSL's generator; throws std::runtime_error if it cannot deliver (never a
// weaker fallback).
void random_bytes(std::span<std::uint8_t> out);

// A random version-4 UUID: 32 lowercase hexadecimal digits, or the hyphenated 8-4-4-4-12 form.
std::string uuid_v4_hex();
std::string uuid_v4_hyphenated();

std::string to_hex(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 32> sha256(std::string_view data);

// Standard alphabet with padding; decoding is strict (no spaces, padding required).
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> base64_decode(std::string_view text);

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;
using AeadKey = std::array<std::uint8_t, kAeadKeySize>;

// AES-256-GCM with a fresh random nonce: nonce || ciphertext || tag.
std::string aead_seal(const AeadKey& key, std::string_view plaintext, std::string_view associated);
// The plaintext, or none when the box is malformed or does not authenticate.
std::optional<std::string> aead_open(const AeadKey& key, std::string_view box, std::string_view associated);

}  // namespace orvanel_core::stores
