/*
 * Builds the engine configuration from variables read through an EnvLookup, so a caller can supply
 * values other than the process's own. Absent TURN and STUN variables leave the values of
 * default_config in place, while an absent server variable gives the built-in URL. The STUN list
 * is trimmed by code point, which relies on the lookup having turned away invalid UTF-8.
 */
#include "orvanel_desktop_lib/environment.hpp"

#include <cstdlib>

#include "orvanel_protocol/json/utf8.hpp"

namespace orvanel_desktop_lib {

namespace {

// Decodes one code point of valid UTF-8 at `i` (the text is known to be valid).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  // The lead byte gives the length, and 0x7F >> len masks off its marker bits. For E2 80 83: len
  // is 3, E2 & 0F = 2, then 0x80, then 0x2003, which is_space accepts.
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Code points are decoded from their lead byte, so this scans forward and moves end past each
  // one that is not white space. For " a b " begin is 1 and end is 4; for white space alone they
  // are equal and the result is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 1;
    const bool space = is_space(decode_at(s, i, len));
    i += len;
    if (!space) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || !orvanel_protocol::json::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
  };
}

std::string default_server_url(const EnvLookup& env) {
  if (auto v = env("ORVANEL_SERVER")) return *v;
  return std::string(kBuiltInServerUrl);
}

std::vector<std::string> split_stun_list(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t comma = text.find(',');
    out.emplace_back(trim(text.substr(0, comma)));
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end. An empty text yields one empty piece.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

orvanel_core::engine::EngineConfig engine_config(const EnvLookup& env, std::optional<std::filesystem::path> data_dir) {
  auto config = orvanel_core::engine::EngineConfig::default_config();
  config.server_url = default_server_url(env);
  config.data_dir = std::move(data_dir);
  // User and password are read only together with a TURN URL; without it all three keep their
  // defaults.
  if (auto turn = env("ORVANEL_TURN_URL")) {
    config.ice.turn_url = std::move(*turn);
    config.ice.turn_user = env("ORVANEL_TURN_USER");
    config.ice.turn_pass = env("ORVANEL_TURN_PASS");
  }
  if (auto stun = env("ORVANEL_STUN")) config.ice.stun_urls = split_stun_list(*stun);
  return config;
}

}  // namespace orvanel_desktop_lib
