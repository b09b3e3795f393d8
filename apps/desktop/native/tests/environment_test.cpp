/*
 * Checks how environment variables become the server URL, the STUN list and the engine's
 * configuration. Most cases pass in a lookup built from a map, so they neither read nor change the
 * real environment; only the end of the server URL test sets a process variable. A rule running
 * through the cases is that a variable set to an empty string counts as set, and does not bring
 * back the default.
 */
#include "orvanel_desktop_lib/environment.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvanel_desktop_lib {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so the lookup stays valid after env_of returns. An absent name gives
  // nullopt, a name set to "" gives an empty string.
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Environment, ServerUrl) {
  EXPECT_EQ(default_server_url(env_of({})), "ws://127.0.0.1:8090/ws");
  EXPECT_EQ(default_server_url(env_of({{"ORVANEL_SERVER", ""}})), "");
  // The URL is passed on untrimmed, unlike the STUN entries below.
  EXPECT_EQ(default_server_url(env_of({{"ORVANEL_SERVER", " wss://x:1/ws "}})), " wss://x:1/ws ");
  // Through the process environment: a value that is not UTF-8 counts as unset.
  setenv("ORVANEL_SERVER", "ws://10.0.0.1:1/ws", 1);
  EXPECT_EQ(default_server_url(), "ws://10.0.0.1:1/ws");
  // The byte 0xff cannot occur in UTF-8.
  setenv("ORVANEL_SERVER", "ws://\xff/ws", 1);
  EXPECT_EQ(default_server_url(), "ws://127.0.0.1:8090/ws");
  // A failed EXPECT does not end the test, so this still runs and the variable does not leak into
  // later tests.
  unsetenv("ORVANEL_SERVER");
  EXPECT_EQ(default_server_url(), "ws://127.0.0.1:8090/ws");
}

TEST(Environment, StunListIsSplitAtCommasAndTrimmedOfUnicodeSpace) {
  using V = std::vector<std::string>;
  // Empty entries are kept, so n commas give n + 1 entries: "a,,b" gives three and "" gives one.
  // Only the ends of an entry are trimmed; spaces inside it stay.
  const std::pair<const char*, V> cases[] = {
      {"", V{""}},
      {"stun:a:1", V{"stun:a:1"}},
      {" stun:a:1 ,\tstun:b:2\t", V{"stun:a:1", "stun:b:2"}},
      {"a,,b", V{"a", "", "b"}},
      {"a,", V{"a", ""}},
      {",", V{"", ""}},
      {"\u00a0a\u3000,\u2003b\u2029, \u200bc", V{"a", "b", "\u200bc"}},  // U+200B is no white space
      {"\u00e9 x \u00e9", V{"\u00e9 x \u00e9"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_stun_list(text), expected) << text;
}

TEST(Environment, EngineConfigFromTheVariables) {
  // Taken from the engine, so these cases follow a change of its default STUN list.
  const auto defaults = orvanel_core::rtc::IceConfig::default_config();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> stun;
    std::optional<std::string> turn_url, turn_user, turn_pass;
  };
  // In the TURN columns {} means not set, while "" means set but empty. The presence of the URL
  // decides whether user and password are read, even when that URL is empty.
  const Case cases[] = {
      {"nothing set", {}, defaults.stun_urls, {}, {}, {}},
      {"user and password without a TURN URL are not read",
       {{"ORVANEL_TURN_USER", "u"}, {"ORVANEL_TURN_PASS", "p"}}, defaults.stun_urls, {}, {}, {}},
      {"empty TURN URL is a URL", {{"ORVANEL_TURN_URL", ""}, {"ORVANEL_TURN_USER", "u"}}, defaults.stun_urls, "", "u",
       {}},
      {"all three", {{"ORVANEL_TURN_URL", "turn:h:3478"}, {"ORVANEL_TURN_USER", " u "}, {"ORVANEL_TURN_PASS", "p,w"}},
       defaults.stun_urls, "turn:h:3478", " u ", "p,w"},
      {"STUN replaces the default", {{"ORVANEL_STUN", "stun:a:1, stun:b:2"}}, {"stun:a:1", "stun:b:2"}, {}, {}, {}},
      {"empty STUN", {{"ORVANEL_STUN", ""}}, {""}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto config = engine_config(env_of(c.env), std::filesystem::path("/data/org.orvanel.desktop"));
    EXPECT_EQ(config.ice.stun_urls, c.stun) << c.name;
    EXPECT_EQ(config.ice.turn_url, c.turn_url) << c.name;
    EXPECT_EQ(config.ice.turn_user, c.turn_user) << c.name;
    EXPECT_EQ(config.ice.turn_pass, c.turn_pass) << c.name;
    EXPECT_EQ(config.server_url, "ws://127.0.0.1:8090/ws") << c.name;
    EXPECT_EQ(config.data_dir, std::filesystem::path("/data/org.orvanel.desktop")) << c.name;
    // This and the width are the same in each case, whatever the variables say.
    EXPECT_EQ(config.install_id, "") << c.name;
    EXPECT_EQ(config.max_width, 1280u) << c.name;
  }
  EXPECT_EQ(engine_config(env_of({}), std::nullopt).data_dir, std::nullopt);
  EXPECT_EQ(engine_config(env_of({{"ORVANEL_SERVER", ""}}), std::nullopt).server_url, "");
}

}  // namespace
}  // namespace orvanel_desktop_lib
