/*
 * Fills byte buffers from OpenSSL's generator and turns them into an integer or a hexadecimal
 * token; a failed draw throws, so neither function returns a value built from unfilled bytes.
 */
#include "random.hpp"

#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace orvanel_server {
namespace {

void fill(unsigned char* out, int n) {
  if (RAND_bytes(out, n) != 1) throw std::runtime_error("random generator failed");
}

}  // namespace

std::uint64_t random_u64() {
  unsigned char bytes[8];
  fill(bytes, sizeof bytes);
  std::uint64_t v = 0;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::string random_token() {
  unsigned char bytes[16];
  fill(bytes, sizeof bytes);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: 0x3a gives "3a".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xf]);
  }
  return out;
}

}  // namespace orvanel_server
