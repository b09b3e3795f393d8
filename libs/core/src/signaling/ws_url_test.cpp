/*
 * Checks the URL parser against two tables, one of URLs it accepts with the expected fields and
 * one of URLs it must refuse. Each row runs under a trace of its URL, so a failure shows which row
 * broke.
 */
#include "ws_url.hpp"

#include <gtest/gtest.h>

namespace orvanel_core::signaling::detail {
namespace {

// Rows are filled by position, so the member order must match the columns of the table below.
struct Good {
  const char* url;
  bool secure;
  const char* host;
  const char* port;
  const char* host_header;
  const char* target;
  bool ip;
};

TEST(WsUrl, ReadsWhatTheHandshakeNeeds) {
  const Good cases[] = {
      {"ws://127.0.0.1:8090/ws", false, "127.0.0.1", "8090", "127.0.0.1:8090", "/ws", true},
      {"ws://example.org/ws", false, "example.org", "80", "example.org", "/ws", false},
      {"wss://example.org/ws", true, "example.org", "443", "example.org", "/ws", false},
      {"WSS://Example.org:9443", true, "Example.org", "9443", "Example.org:9443", "/", false},
      {"ws://[::1]:8090/ws?x=1#frag", false, "::1", "8090", "[::1]:8090", "/ws?x=1", true},
      {"ws://[::1]", false, "::1", "80", "[::1]", "/", true},
      {"ws://host?q", false, "host", "80", "host", "/?q", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parse_ws_url(c.url);
    // An assertion that stops the test, because the lines below read through the result; rows
    // after a failing one do not run.
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->secure, c.secure);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host_header, c.host_header);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->host_is_ip, c.ip);
  }
}

TEST(WsUrl, RefusesWhatIsNotAWebSocketAddress) {
  // In the last row the authority runs up to "/ws" and splits at its last colon, so the line break
  // lands in the host and the character check refuses it.
  const char* cases[] = {"",
                         "127.0.0.1:8090/ws",
                         "http://127.0.0.1:8090/ws",
                         "https://example.org/ws",
                         "ws://",
                         "ws://:8090/ws",
                         "ws://host:/ws",
                         "ws://host:99999/ws",
                         "ws://host:80a/ws",
                         "ws://user:secret@host/ws",
                         "ws://[::1/ws",
                         "ws://[nonsense]:80/ws",
                         "ws://ho st/ws",
                         "ws://host/w s",
                         "ws://host\r\nX-Evil: 1/ws"};
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    auto u = parse_ws_url(url);
    ASSERT_FALSE(u);
    // The fault is named, the URL (which may hold a secret) is not repeated.
    EXPECT_EQ(u.error().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvanel_core::signaling::detail
