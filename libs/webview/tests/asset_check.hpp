#pragma once
// Test helpers for embedded asset sets: a source file's bytes, and the script hash the build
// should have computed for it ("'sha256-" + Base64(SHA-256(bytes)) + "'"), computed here on
// their own so the tests do not trust the embedding tool's arithmetic.

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

namespace webview_test {

inline std::string read_file(const std::string& dir, const std::string& rel) {
  std::ifstream in(dir + "/" + rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string script_hash(const std::string& data) {
  unsigned char d[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, d, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

}  // namespace webview_test
