/*
 * Pins the exact JSON text of the events, byte for byte, so a renamed key, a changed order or a
 * different number format fails. One test walks a table of events and expected texts; the other
 * feeds in broken UTF-8.
 */
#include "orvanel_core/engine/core_event.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvanel_core::engine {
namespace {

using orvanel_protocol::messages::DisplayInfo;
using orvanel_protocol::messages::Role;

TEST(CoreEvent, EachVariantWritesItsTagThenItsFieldsInOrder) {
  recents::RecentEntry with_password;
  with_password.id = "123456789";
  with_password.display = "123 456 789";
  with_password.hostname = "desk";
  // This is above the 32-bit limit of 4294967296; cut to 32 bits it would come out as 705032704.
  with_password.last_at = 5000000000ull;
  with_password.password = "pw";
  with_password.favorite = true;
  recents::RecentEntry without = with_password;
  // An absent password is expected as null, with its key still present.
  without.password.reset();
  without.favorite = false;

  // In the raw strings a backslash and n are two characters, the JSON escape for the real line
  // break in the event. Markup and non-ASCII text are expected unescaped. The value -0.1f has no
  // exact binary form, so expecting -0.1 also checks that a float is written in its short form and
  // not widened to a long double value.
  const std::pair<CoreEvent, const char*> cases[] = {
      {{CoreEvent::Status{"Connecting\u2026"}}, R"({"type":"status","text":"Connecting…"})"},
      {{CoreEvent::Registered{"123456789", "123 456 789"}},
       R"({"type":"registered","id":"123456789","display":"123 456 789"})"},
      {{CoreEvent::Incoming{"s1", "111 222 333", "<b>host</b>"}},
       R"({"type":"incoming","session_id":"s1","from_display":"111 222 333","hostname":"<b>host</b>"})"},
      {{CoreEvent::SessionStarted{Role::Viewer, "123 456 789"}},
       R"({"type":"session_started","role":"viewer","peer_display":"123 456 789"})"},
      {{CoreEvent::SessionStarted{Role::Host, ""}}, R"({"type":"session_started","role":"host","peer_display":""})"},
      {{CoreEvent::SessionEnded{""}}, R"({"type":"session_ended","reason":""})"},
      {{CoreEvent::IncomingWithdrawn{"s1", "111 222 333"}},
       R"({"type":"incoming_withdrawn","session_id":"s1","from_display":"111 222 333"})"},
      {{CoreEvent::Frame{"image/jpeg", "AAEC", 0, 0}},
       R"({"type":"frame","mime":"image/jpeg","data_b64":"AAEC","width":0,"height":0})"},
      {{CoreEvent::DisplayWarning{"w"}}, R"({"type":"display_warning","message":"w"})"},
      {{CoreEvent::Error{"line\nbreak \"q\" back\\slash"}},
       R"({"type":"error","message":"line\nbreak \"q\" back\\slash"})"},
      {{CoreEvent::Cursor{0.5f, 0.25f}}, R"({"type":"cursor","x":0.5,"y":0.25})"},
      {{CoreEvent::Cursor{std::numeric_limits<float>::quiet_NaN(), 1.5f}}, R"({"type":"cursor","x":null,"y":1.5})"},
      {{CoreEvent::Cursor{-0.1f, std::numeric_limits<float>::infinity()}}, R"({"type":"cursor","x":-0.1,"y":null})"},
      {{CoreEvent::Clipboard{"caf\u00e9"}}, R"({"type":"clipboard","text":"café"})"},
      {{CoreEvent::Displays{{}, 0}}, R"({"type":"displays","displays":[],"active":0})"},
      {{CoreEvent::Displays{{DisplayInfo{1, "HDMI-1", 1920, 1080, true}}, 1}},
       R"({"type":"displays","displays":[{"index":1,"name":"HDMI-1","width":1920,"height":1080,"primary":true}],"active":1})"},
      {{CoreEvent::Unattended{true, false}}, R"({"type":"unattended","enabled":true,"has_password":false})"},
      {{CoreEvent::Recents{{}}}, R"({"type":"recents","items":[]})"},
      {{CoreEvent::Recents{{with_password, without}}},
       R"({"type":"recents","items":[{"id":"123456789","display":"123 456 789","hostname":"desk","last_at":5000000000,"password":"pw","favorite":true},)"
       R"({"id":"123456789","display":"123 456 789","hostname":"desk","last_at":5000000000,"password":null,"favorite":false}]})"},
      {{CoreEvent::Presence{{}}}, R"({"type":"presence","online":[]})"},
      {{CoreEvent::Presence{{"111222333", "444555666"}}}, R"({"type":"presence","online":["111222333","444555666"]})"},
  };
  // The left side is a std::string, so this compares contents and not pointers.
  for (const auto& [event, json] : cases) EXPECT_EQ(event.to_json_text(), json);
}

TEST(CoreEvent, InvalidUtf8IsRepairedNotThrown) {
  // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that the end of the text
  // cuts off. The literal is split because b is a hex digit and would be read as part of the \xff
  // escape.
  const CoreEvent e{CoreEvent::Clipboard{std::string("a\xff") + "b\xc3"}};
  // Each bad byte becomes U+FFFD, the bytes EF BF BD, while a and b survive. The literal is split
  // before b for the same reason as above.
  EXPECT_EQ(e.to_json_text(), "{\"type\":\"clipboard\",\"text\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace orvanel_core::engine
