/*
 * Wraps OpenSSL for random bytes, SHA-256 and AES-256-GCM, and builds the UUID, hex and base64
 * text forms by hand. UUIDs and sealing nonces both draw on random_bytes, which throws rather than
 * hand back unfilled bytes. aead_seal and aead_open depend on the same box layout, so a change to
 * one needs the matching change in the other. Bad input to a decoder or to aead_open gives an
 * empty optional, not an exception.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace orvanel_core::stores {
namespace {

// Lets unique_ptr free the context on every way out, including the throw in aead_seal.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const std::uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::array<std::uint8_t, 16> uuid_v4_bytes() {
  std::array<std::uint8_t, 16> b{};
  random_bytes(b);
  // The mask clears the bits before the fixed ones are set, so 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in byte 8. The other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return b;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
    throw std::runtime_error("random generator unavailable");
}

std::string uuid_v4_hex() { return to_hex(uuid_v4_bytes()); }

std::string uuid_v4_hyphenated() {
  const std::string hex = uuid_v4_hex();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(bytes_of(data), data.size(), digest.data());
  return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit digits: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46, or "TWFu".
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(kBase64[(n >> 6) & 63]);
    out.push_back(kBase64[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: a lone "M" is 0x4D0000, whose first two digits are 19
    // and 16, so the result is "TQ==".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kBase64[(n >> 18) & 63]);
    out.push_back(kBase64[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is looked for in the last group only; an '=' anywhere earlier has no base64 value
    // and is refused.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      int v = 0;
      if (k >= 4 - pad) {
        if (c != '=') return std::nullopt;
      } else if ((v = base64_value(c)) < 0) {
        return std::nullopt;
      }
      // A padding place adds six zero bits, which keeps the real digits in position; the pushes
      // below then emit 3 - pad bytes.
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string aead_seal(const AeadKey& key, std::string_view plaintext, std::string_view associated) {
  // For a 5-byte plaintext the box has 12 + 5 + 16 = 33 bytes, with ciphertext from offset 12 and
  // the tag from 17.
  std::string box(kAeadNonceSize + plaintext.size() + kAeadTagSize, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(box.data());
  // Each call needs a new nonce: repeating one under the same key breaks both the secrecy and the
  // authentication of GCM.
  random_bytes(std::span<std::uint8_t>(out, kAeadNonceSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order is fixed: key and nonce, associated data, plaintext, final, and only then the tag. A
  // null output buffer marks the associated data, which is authenticated but not stored in the
  // box, so aead_open must be given the same bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(associated), static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kAeadNonceSize, &len, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kAeadNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagSize),
                          out + kAeadNonceSize + plaintext.size()) != 1) {
    throw std::runtime_error("AES-256-GCM unavailable");
  }
  return box;
}

std::optional<std::string> aead_open(const AeadKey& key, std::string_view box, std::string_view associated) {
  // Also keeps the subtraction below from wrapping; a box of exactly 28 bytes holds an empty
  // plaintext.
  if (box.size() < kAeadNonceSize + kAeadTagSize) return std::nullopt;
  const std::size_t text_size = box.size() - kAeadNonceSize - kAeadTagSize;
  const auto* in = bytes_of(box);
  std::string plain(text_size, '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(plain.data());
  std::array<std::uint8_t, kAeadTagSize> tag{};
  std::copy(in + kAeadNonceSize + text_size, in + box.size(), tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag must be set before the final call, which compares it. Until that call succeeds, the
  // decrypted bytes are unverified.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(associated), static_cast<int>(associated.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kAeadNonceSize, static_cast<int>(text_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &len) != 1) {
    // Decryption has already written to the buffer when the tag check fails, so those bytes are
    // wiped before it is released.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace orvanel_core::stores
