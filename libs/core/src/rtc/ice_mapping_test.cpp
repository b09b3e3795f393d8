#include "ice_mapping.hpp"

#include <gtest/gtest.h>

namespace {

using orvanel_core::rtc::IceConfig;
using orvanel_core::rtc::map_ice_config;

TEST(IceConfig, DefaultIsOnePublicStunServerAndNoTurn) {
  const IceConfig config = IceConfig::default_config();
  ASSERT_EQ(config.stun_urls.size(), 1u);
  EXPECT_EQ(config.stun_urls[0].rfind("stun:", 0), 0u);
  EXPECT_TRUE(config.stun_urls[0].ends_with(":19302"));
  EXPECT_FALSE(config.turn_url || config.turn_user || config.turn_pass);
}

TEST(IceMapping, StunUrls) {
  struct Case {
    std::vector<std::string> urls;
    std::optional<std::string> server;
    std::vector<std::string> skipped;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, {}},
      {{"stun:127.0.0.2:3478"}, "stun://127.0.0.2:3478", {}},
      {{"stun:stun.example.org"}, "stun://stun.example.org:3478", {}},
      {{"stun://127.0.0.2:19302"}, "stun://127.0.0.2:19302", {}},
      {{"stun:[::1]:3478"}, "stun://[::1]:3478", {}},
      {{"stun:127.0.0.2:1", "stun:127.0.0.3:2"}, "stun://127.0.0.2:1", {"stun:127.0.0.3:2"}},
      {{"", "stun:127.0.0.2:5"}, "stun://127.0.0.2:5", {""}},
      {{"stuns:h:1", "turn:h:1", "stun:", "stun::1", "stun:h:0", "stun:h:65536", "stun:h:x",
        "stun:u@h:1", "stun:h:1/path", "stun:h:1?x", "stun:[zz]:1", "stun:h h:1"},
       std::nullopt,
       {"stuns:h:1", "turn:h:1", "stun:", "stun::1", "stun:h:0", "stun:h:65536", "stun:h:x",
        "stun:u@h:1", "stun:h:1/path", "stun:h:1?x", "stun:[zz]:1", "stun:h h:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urls.empty() ? std::string("(none)") : c.urls.front());
    IceConfig config;
    config.stun_urls = c.urls;
    const auto mapped = map_ice_config(config);
    EXPECT_EQ(mapped.stun_server, c.server);
    EXPECT_EQ(mapped.skipped_stun, c.skipped);
    EXPECT_FALSE(mapped.turn_server);
    EXPECT_FALSE(mapped.turn_skipped);
  }
}

TEST(IceMapping, TurnServer) {
  struct Case {
    std::optional<std::string> url, user, pass;
    std::optional<std::string> server;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"turn:127.0.0.2:3478", "alice", "s3cret", "turn://alice:s3cret@127.0.0.2:3478", false},
      {"turn:127.0.0.2", "a", "b", "turn://a:b@127.0.0.2:3478", false},
      {"turns:relay.example.org", "a", "b", "turns://a:b@relay.example.org:5349", false},
      {"turn:h:1?transport=tcp", "a", "b", "turn://a:b@h:1?transport=tcp", false},
      {"turn:h:1?transport=udp", "a", "b", "turn://a:b@h:1?transport=udp", false},
      // User and password are percent-escaped: ':' '@' '/' '%' and non-ASCII cannot break out.
      {"turn:h:1", "us:er@x", "p@ss/w:o%rd é", "turn://us%3Aer%40x:p%40ss%2Fw%3Ao%25rd%20%C3%A9@h:1", false},
      // Absent user or password become empty.
      {"turn:h:1", std::nullopt, std::nullopt, "turn://:@h:1", false},
      {"turn:h:1", "a", std::nullopt, "turn://a:@h:1", false},
      // Without a URL the user and password have no effect.
      {std::nullopt, "a", "b", std::nullopt, false},
      // Unusable URLs give no TURN server.
      {"http://h:1", "a", "b", std::nullopt, true},
      {"turn:", "a", "b", std::nullopt, true},
      {"turn:x@h:1", "a", "b", std::nullopt, true},
      {"turn:h:1?transport=sctp", "a", "b", std::nullopt, true},
      {"turn:h:99999", "a", "b", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(none)"));
    IceConfig config;
    config.stun_urls.clear();
    config.turn_url = c.url;
    config.turn_user = c.user;
    config.turn_pass = c.pass;
    const auto mapped = map_ice_config(config);
    EXPECT_EQ(mapped.turn_server, c.server);
    EXPECT_EQ(mapped.turn_skipped, c.skipped);
    EXPECT_FALSE(mapped.stun_server);
  }
}

}  // namespace
