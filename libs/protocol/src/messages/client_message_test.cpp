/*
 * Fixes the JSON form of the client messages. One table pairs messages with their exact text and
 * serves both directions: the first test writes each message and compares bytes, the second reads
 * each text and compares messages. A third test holds inputs the writer would not produce, with
 * the exact error where one is due.
 */
#include "orvanel_protocol/messages/client_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::messages::ClientMessage;
using orvanel_protocol::messages::IceCandidate;
using orvanel_protocol::messages::SignalPayload;
using M = ClientMessage;

// One message and the text it must serialize to.
struct Written {
  ClientMessage msg;
  std::string text;
};

// Has at least one entry for each variant. Connect appears with no password, an empty one and one
// that needs escapes, because null and "" must stay distinct. Empty strings and lists are written
// out, not dropped.
const Written kWritten[] = {
    {M::Register{"desk", "linux", true, "c0ffee"},
     R"({"type":"register","hostname":"desk","os":"linux","unattended":true,"install_id":"c0ffee"})"},
    {M::Register{"", "", false, ""},
     R"({"type":"register","hostname":"","os":"","unattended":false,"install_id":""})"},
    {M::SetUnattended{false}, R"({"type":"set_unattended","enabled":false})"},
    {M::Connect{"123456789", std::nullopt}, R"({"type":"connect","target_id":"123456789","password":null})"},
    {M::Connect{"123456789", "p\"w\\"}, R"({"type":"connect","target_id":"123456789","password":"p\"w\\"})"},
    {M::Connect{"123456789", ""}, R"({"type":"connect","target_id":"123456789","password":""})"},
    {M::Accept{"s1"}, R"({"type":"accept","session_id":"s1"})"},
    {M::Deny{"s1", std::nullopt}, R"({"type":"deny","session_id":"s1","reason":null})"},
    {M::Deny{"s1", "busy"}, R"({"type":"deny","session_id":"s1","reason":"busy"})"},
    {M::Signal{"s1", SignalPayload::Offer{"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}},
     R"({"type":"signal","session_id":"s1","payload":{"type":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}})"},
    {M::Signal{"s1", SignalPayload::Answer{""}},
     R"({"type":"signal","session_id":"s1","payload":{"type":"answer","sdp":""}})"},
    {M::Signal{"s1", SignalPayload::Ice{IceCandidate{"candidate:1 1 UDP 2 127.0.0.1 5000 typ host", std::nullopt, std::nullopt}}},
     R"({"type":"signal","session_id":"s1","payload":{"type":"ice","candidate":{"candidate":"candidate:1 1 UDP 2 127.0.0.1 5000 typ host","sdp_mid":null,"sdp_mline_index":null}}})"},
    {M::Signal{"s1", SignalPayload::Ice{IceCandidate{"c", "video0", 65535}}},
     R"({"type":"signal","session_id":"s1","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mid":"video0","sdp_mline_index":65535}}})"},
    {M::Disconnect{"s1"}, R"({"type":"disconnect","session_id":"s1"})"},
    {M::UseRelay{"s1"}, R"({"type":"use_relay","session_id":"s1"})"},
    {M::QueryPresence{{}}, R"({"type":"query_presence","ids":[]})"},
    {M::CancelConnect{"123456789"}, R"({"type":"cancel_connect","target_id":"123456789"})"},
    {M::QueryPresence{{"111111111", "222222222"}}, R"({"type":"query_presence","ids":["111111111","222222222"]})"},
    // Control characters escaped, non-ASCII and '/' written as they are.
    {M::Register{std::string("a\x01\x1f\t/\x7f", 6), "caf\xC3\xA9 \xE2\x82\xAC", false, ""},
     "{\"type\":\"register\",\"hostname\":\"a\\u0001\\u001f\\t/\x7f\",\"os\":\"caf\xC3\xA9 \xE2\x82\xAC\",\"unattended\":false,\"install_id\":\"\"}"},
    // A host name from the OS that is not valid UTF-8 is repaired, never refused.
    {M::Register{"bad\xFF\xC3", "linux", false, ""},
     "{\"type\":\"register\",\"hostname\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD\",\"os\":\"linux\",\"unattended\":false,\"install_id\":\"\"}"},
};

// Compares whole texts, so member order, the place of the type tag and the lack of white space are
// all part of the check.
TEST(ClientMessage, WritesExactBytes) {
  for (const auto& w : kWritten) EXPECT_EQ(w.msg.serialize(), w.text);
}

TEST(ClientMessage, ReadsBackWhatItWrites) {
  for (const auto& w : kWritten) {
    // Those entries cannot come back equal: the bytes FF and C3 were each replaced by U+FFFD, and
    // the original host name is lost.
    if (w.text.find("\xEF\xBF\xBD") != std::string::npos) continue;  // repaired on the way out
    auto back = ClientMessage::deserialize(w.text);
    // Stops here on failure, as the next line dereferences the result.
    ASSERT_TRUE(back.ok()) << w.text << ": " << back.error();
    EXPECT_EQ(*back, w.msg) << w.text;
  }
}

// The accepted cases show that the tag need not come first, that unknown members are ignored, and
// that an array may carry the tag and fields by position. The refused ones show that a nullable
// field must still be present, that a repeated field is an error, and that tags are
// case-sensitive.
TEST(ClientMessage, ReadingFollowsTheSameRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"session_id":"s","type":"accept","extra":[1]})", ""},
      {R"(["connect","123456789",null])", ""},
      {R"({"type":"connect","target_id":"123456789"})", "missing field `password`"},
      {R"({"type":"accept","session_id":"s","session_id":"s"})", "duplicate field `session_id`"},
      {R"({"type":"Accept","session_id":"s"})",
       "unknown variant, expected one of `register`, `set_unattended`, `connect`, `accept`, `deny`, "
       "`signal`, `disconnect`, `use_relay`, `query_presence`, `cancel_connect` at type"},
      {R"({"type":"query_presence","ids":[1]})", "invalid type: integer, expected a string at ids[0]"},
  };
  for (const auto& c : cases) {
    auto r = ClientMessage::deserialize(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // The full text is compared, including the path at the end, such as ids[0] for the first
      // element of the list.
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

}  // namespace
