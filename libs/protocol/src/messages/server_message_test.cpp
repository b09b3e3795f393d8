/*
 * Checks ServerMessage, and through it Role, SignalPayload and IceCandidate, at the text level.
 * Accepted texts are compared with whole typed values and rejected ones with whole error strings,
 * so a change of wording or position fails here as surely as a change of parsing. Two further
 * tests cover what error texts must leave out and that a written message reads back equal. Both
 * forms of input appear in the tables: objects with a type member, and arrays that begin with the
 * tag.
 */
#include "orvanel_protocol/messages/server_message.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using orvanel_protocol::messages::IceCandidate;
using orvanel_protocol::messages::Role;
using orvanel_protocol::messages::ServerMessage;
using orvanel_protocol::messages::SignalPayload;
using S = ServerMessage;

// One row of the table below: a text and the value it must read as. It is no message itself; the
// variant of the same name is spelled S::Accepted here.
struct Accepted {
  std::string text;
  ServerMessage expect;
};

// Several texts may give one value, since the reader takes more than the writer produces. Unknown
// members may repeat, whereas a repeated known field is refused in RejectedTexts. For password,
// absence and null give nullopt but "" gives a present, empty string. An absent unattended gives
// false, and an absent hostname of accepted gives an empty string.
TEST(ServerMessage, AcceptedTexts) {
  const Accepted cases[] = {
      {R"({"type":"registered","id":"123456789","display":"123 456 789"})",
       S::Registered{"123456789", "123 456 789"}},
      // The tag anywhere; any member order.
      {R"({"display":"d","type":"registered","id":"i"})", S::Registered{"i", "d"}},
      {R"({"display":"d","id":"i","type":"registered"})", S::Registered{"i", "d"}},
      // Unknown members skipped, whatever their type, repeated, or named like another variant's field.
      {R"({"type":"registered","id":"i","online":[1,2],"x":{"a":[null]},"x":true,"display":"d"})",
       S::Registered{"i", "d"}},
      // White space between tokens and after the value.
      {" {\"type\" : \"registered\",\n\"id\":\"i\",\t\"display\":\"d\"}\r\n \n",
       S::Registered{"i", "d"}},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h"})",
       S::Incoming{"s", "f", "fd", "h", false, std::nullopt}},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","unattended":true,"password":null})",
       S::Incoming{"s", "f", "fd", "h", true, std::nullopt}},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","password":""})",
       S::Incoming{"s", "f", "fd", "h", false, ""}},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":"host","hostname":"h"})",
       S::Accepted{"s", "p", "pd", Role::Host, "h"}},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":"viewer"})",
       S::Accepted{"s", "p", "pd", Role::Viewer, ""}},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{"viewer":null}})",
       S::Accepted{"s", "p", "pd", Role::Viewer, ""}},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{"host":{}}})",
       S::Accepted{"s", "p", "pd", Role::Host, ""}},
      {R"({"type":"denied","session_id":"s"})", S::Denied{"s", std::nullopt}},
      {R"({"type":"denied","session_id":"s","reason":null})", S::Denied{"s", std::nullopt}},
      {R"({"type":"denied","session_id":"s","reason":"declined"})", S::Denied{"s", "declined"}},
      {R"({"type":"peer_left","session_id":"s","reason":"peer disconnected"})",
       S::PeerLeft{"s", "peer disconnected"}},
      {R"({"type":"use_relay","session_id":"s"})", S::UseRelay{"s"}},
      {R"({"type":"error","message":"not online"})", S::Error{"not online"}},
      {R"({"type":"presence","online":[]})", S::Presence{{}}},
      {R"({"type":"presence","online":["111111111","222222222"]})", S::Presence{{"111111111", "222222222"}}},
      // Escapes decoded before comparing tags and names.
      {R"({"\u0074ype":"r\u0065gistered","i\u0064":"\u00e9","display":"\ud83d\ude00"})",
       S::Registered{"\xC3\xA9", "\xF0\x9F\x98\x80"}},
      // The array form.
      {R"(["registered","i","d"])", S::Registered{"i", "d"}},
      {R"(["accepted","s","p","pd","host"])", S::Accepted{"s", "p", "pd", Role::Host, ""}},
      {R"(["incoming","s","f","fd","h"])", S::Incoming{"s", "f", "fd", "h", false, std::nullopt}},
      {R"(["incoming","s","f","fd","h",true,"pw"])", S::Incoming{"s", "f", "fd", "h", true, "pw"}},
      {R"(["denied","s"])", S::Denied{"s", std::nullopt}},
      // Signal payloads: tag anywhere, by name or by position, the array forms.
      {R"({"type":"signal","session_id":"s","payload":{"sdp":"v=0","type":"offer"}})",
       S::Signal{"s", SignalPayload::Offer{"v=0"}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":"offer","sdp":"","extra":1}})",
       S::Signal{"s", SignalPayload::Offer{""}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":0,"sdp":"o"}})",
       S::Signal{"s", SignalPayload::Offer{"o"}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":1,"sdp":"a"}})",
       S::Signal{"s", SignalPayload::Answer{"a"}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":2,"candidate":{"candidate":"c"}}})",
       S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", std::nullopt, std::nullopt}}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mid":null,"sdp_mline_index":null}}})",
       S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", std::nullopt, std::nullopt}}}},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"sdp_mline_index":65535,"candidate":"c","sdp_mid":"0"}}})",
       S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", "0", 65535}}}},
      {R"({"type":"signal","session_id":"s","payload":["answer","a"]})",
       S::Signal{"s", SignalPayload::Answer{"a"}}},
      {R"({"type":"signal","session_id":"s","payload":["ice",["c","m"]]})",
       S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", "m", std::nullopt}}}},
      {R"(["signal","s",[2,["c",null,7]]])",
       S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", std::nullopt, 7}}}},
  };
  for (const auto& c : cases) {
    auto r = ServerMessage::deserialize(c.text);
    // ASSERT ends the test at the first text that fails to read, since *r below needs a value; a
    // mere mismatch is reported and the loop goes on.
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expect) << c.text;
  }
}

// The names stand in the order of kTags in the source, so a variant added or moved there changes
// this text too. The position is included because each use is for the outermost tag.
constexpr const char* kKnownTags =
    "unknown variant, expected one of `registered`, `incoming`, `accepted`, `denied`, `signal`, "
    "`peer_left`, `use_relay`, `error`, `presence` at type";

// A wrong value is located by its own path, such as payload.sdp, while a missing field is located
// by the object that lacks it: a missing sdp is reported at payload, and a missing top-level field
// has no position. In the error at payload.candidate, the missing candidate is the inner string,
// not the object of the same name.
TEST(ServerMessage, RejectedTexts) {
  // Names match exactly, so a capital or a blank at either end makes a tag unknown. Integers above
  // the range are bad values, such as 65536 for a u16 or 3 for a payload tag, while -1 and
  // fractions are bad types. With several fields absent, the first in schema order is named. Array
  // lengths count only what follows the tag, and faults inside an array still name the field: a
  // null in first place is reported at id.
  struct Case {
    std::string text;
    // A role object must have exactly one member, with a known name and a null or {} value. Every
    // breach shares one error, which differs from that for an unknown string such as Host.
    std::string error;
  } cases[] = {
      {R"({"id":"i","display":"d"})", "missing field `type`"},
      {R"({"type":"registered","type":"registered","id":"i","display":"d"})", "duplicate field `type`"},
      {R"({"type":"registered","id":"i","id":"i","display":"d"})", "duplicate field `id`"},
      {R"({"type":"Registered","id":"i","display":"d"})", kKnownTags},
      {R"({"type":" registered","id":"i","display":"d"})", kKnownTags},
      {R"({"type":"registered ","id":"i","display":"d"})", kKnownTags},
      {R"({"type":"hello"})", kKnownTags},
      {R"({"type":0,"id":"i","display":"d"})", "invalid type: integer, expected variant identifier at type"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at type"},
      {R"("registered")", "invalid type: string, expected internally tagged enum ServerMessage"},
      {R"(null)", "invalid type: null, expected internally tagged enum ServerMessage"},
      {R"({"type":"registered","display":"d"})", "missing field `id`"},
      {R"({"type":"registered"})", "missing field `id`"},
      {R"({"type":"registered","id":null,"display":"d"})", "invalid type: null, expected a string at id"},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","unattended":null})",
       "invalid type: null, expected a boolean at unattended"},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","unattended":"yes"})",
       "invalid type: string, expected a boolean at unattended"},
      {R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","unattended":1})",
       "invalid type: integer, expected a boolean at unattended"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":"host","hostname":null})",
       "invalid type: null, expected a string at hostname"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":"Host"})",
       "unknown variant, expected one of `host`, `viewer` at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":1})",
       "invalid type: integer, expected enum Role at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{"viewer":null,"x":1}})",
       "invalid value: object, expected enum Role at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{}})",
       "invalid value: object, expected enum Role at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{"viewer":1}})",
       "invalid value: object, expected enum Role at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":{"guest":null}})",
       "invalid value: object, expected enum Role at role"},
      {R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd"})", "missing field `role`"},
      {R"({"type":"peer_left","session_id":"s"})", "missing field `reason`"},
      {R"({"type":"presence","online":null})", "invalid type: null, expected an array at online"},
      // The array form.
      {R"([])", "missing field `type`"},
      {R"(["registered","i"])", "invalid length 1, expected struct variant ServerMessage::Registered with 2 elements"},
      {R"(["registered","i","d","x"])", "invalid length 3, expected struct variant ServerMessage::Registered with 2 elements"},
      {R"(["use_relay"])", "invalid length 0, expected struct variant ServerMessage::UseRelay with 1 element"},
      {R"(["registered",null,"d"])", "invalid type: null, expected a string at id"},
      // What follows the value.
      {R"({"type":"use_relay","session_id":"s"}{"type":"use_relay","session_id":"s"})",
       "trailing characters at line 1 column 38"},
      {R"({"type":"use_relay","session_id":"s"},)", "trailing characters at line 1 column 38"},
      {"{\"type\":\"use_relay\",\"session_id\":\"s\"}\n x", "trailing characters at line 2 column 2"},
      {R"({"type":"use_relay","session_id":"s")", "malformed JSON at line 1 column 36: unexpected end of input; expected '}'"},
      // Nested payload faults reject the whole message.
      {R"({"type":"signal","session_id":"s","payload":{"type":3,"sdp":"x"}})",
       "invalid value: integer out of range, expected variant index 0 <= i < 3 at payload.type"},
      {R"({"type":"signal","session_id":"s","payload":{"type":-1,"sdp":"x"}})",
       "invalid type: integer, expected variant identifier at payload.type"},
      {R"({"type":"signal","session_id":"s","payload":{"type":1.5,"sdp":"x"}})",
       "invalid type: floating point, expected variant identifier at payload.type"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"Offer","sdp":"x"}})",
       "unknown variant, expected one of `offer`, `answer`, `ice` at payload.type"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"offer"}})", "missing field `sdp` at payload"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"answer","sdp":null}})",
       "invalid type: null, expected a string at payload.sdp"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice"}})", "missing field `candidate` at payload"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"sdp_mid":"0"}}})",
       "missing field `candidate` at payload.candidate"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mline_index":65536}}})",
       "invalid value: integer out of range, expected u16 at payload.candidate.sdp_mline_index"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mline_index":-1}}})",
       "invalid type: integer, expected u16 at payload.candidate.sdp_mline_index"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mline_index":0.5}}})",
       "invalid type: floating point, expected u16 at payload.candidate.sdp_mline_index"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":{"candidate":"c","sdp_mline_index":"0"}}})",
       "invalid type: string, expected u16 at payload.candidate.sdp_mline_index"},
      {R"({"type":"signal","session_id":"s","payload":{"type":"ice","candidate":"c"}})",
       "invalid type: string, expected struct IceCandidate at payload.candidate"},
      {R"({"type":"signal","session_id":"s","payload":"offer"})",
       "invalid type: string, expected internally tagged enum SignalPayload at payload"},
      {R"({"type":"signal","session_id":"s","payload":null})",
       "invalid type: null, expected internally tagged enum SignalPayload at payload"},
      {R"({"type":"signal","session_id":"s"})", "missing field `payload`"},
  };
  for (const auto& c : cases) {
    auto r = ServerMessage::deserialize(c.text);
    // Stops before error() is asked of a successful result.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// Each text puts the marker where a different failure meets it. The error may tell the type, the
// field or the position, but not the offending characters.
TEST(ServerMessage, ErrorsNeverQuoteTheInput) {
  const std::string secret = "hunter2-secret";
  // In order: an unknown tag; a bare word where a value should begin; an array in place of the
  // password string; a control character inside the string, which JSON forbids unescaped; an
  // unknown role; and trailing text. The bare word and the control character are malformed JSON,
  // so the parser's own messages are covered as well as those of the typed reader.
  const std::string texts[] = {
      R"({"type":")" + secret + R"("})",
      R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","password":)" + secret + "}",
      R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","password":[")" + secret + R"("]})",
      R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","password":")" + secret + "\x01\"}",
      R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":")" + secret + R"("})",
      R"({"type":"error","message":"x"} )" + secret,
  };
  for (const auto& t : texts) {
    auto r = ServerMessage::deserialize(t);
    ASSERT_FALSE(r.ok()) << t;
    // Searching for the first seven characters alone also catches an error that quotes a shortened
    // piece of the marker.
    EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
  }
}

// A round trip must give back an equal value, also for fields left at their defaults. Only the
// first two messages have their bytes compared; for signal and presence, reading back is the whole
// check.
TEST(ServerMessage, WritesWhatItReads) {
  const ServerMessage msgs[] = {
      S::Accepted{"s", "p", "pd", Role::Viewer, ""},
      S::Incoming{"s", "f", "fd", "h", false, std::nullopt},
      S::Signal{"s", SignalPayload::Ice{IceCandidate{"c", "0", 1}}},
      S::Presence{{"a"}},
  };
  // The empty hostname is written out though the reader would accept its absence, and the members
  // follow the tag in schema order.
  EXPECT_EQ(msgs[0].serialize(),
            R"({"type":"accepted","session_id":"s","peer_id":"p","peer_display":"pd","role":"viewer","hostname":""})");
  // A password without a value becomes null, not a left-out member; null reads as nullopt again,
  // so the round trip below holds.
  EXPECT_EQ(msgs[1].serialize(),
            R"({"type":"incoming","session_id":"s","from_id":"f","from_display":"fd","hostname":"h","unattended":false,"password":null})");
  for (const auto& m : msgs) {
    auto back = ServerMessage::deserialize(m.serialize());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, m);
  }
}

}  // namespace
