#include "friendly_error.hpp"

#include <gtest/gtest.h>

namespace orvanel_core::engine {
namespace {

const std::string kReach = "Could not reach the connection service. Check your internet and try again.";
const std::string kOffline =
    "That address is not online. Check the number, and that Orvanel is open and ready on the other computer.";
const std::string kLimit = "Too many requests right now. Wait a minute and try again.";
const std::string kRefused = "The connection service refused the request.";
const std::string kBusy = "The other computer is answering another request. Try again in a moment.";
const std::string kRestart =
    "Unattended access is saved on this computer. Restart the connection service (orvanel-server) to turn on "
    "auto-accept.";

TEST(FriendlyError, MapsKnownTextsFirstMatchWinning) {
  const std::pair<std::string, std::string> cases[] = {
      {"signaling connect failed: Connection refused", kReach},
      {"CONNECTION REFUSED by peer", kReach},
      {"signaling disconnected", kReach},
      {"failed: WSS://host/ws", kReach},
      {"see https://example.org", "see https://example.org"},  // only the plain web scheme counts
      {"ws://x not online", kReach},                           // the URL row comes before the rest
      {"that address is not online", kOffline},
      {"not online: timed out", kOffline},                     // row 3 before row 8
      {"not registered: register first", "This computer is not ready yet. Wait until your address appears, then try again."},
      {"Request DENIED", "The other computer declined this session."},
      {"The other computer did not accept in time. They may be away, or they declined the session.",
       "The other computer declined this session."},
      {"wrong password", "Wrong unattended password."},
      {"Wrong unattended password.", "Wrong unattended password."},
      {"Address must be 9 digits", "Enter a 9-digit address, like 123 456 789."},
      {"peer went offline", "The other computer went offline."},
      {"peer disconnected", "The other computer disconnected."},
      {"unknown variant `set_unattended`", kRestart},
      {"Unknown Variant, expected one of ... UNATTENDED", kRestart},
      {"unknown variant `query_presence`", "unknown variant `query_presence`"},
      {"  Something Else  ", "  Something Else  "},
      {"", ""},
      {"NETWOR\xE2\x84\xAA is unreachable", kReach},  // KELVIN SIGN lowercases to k
      {"cannot connect to this computer's own address", "That is this computer's own address."},
      {"too many connection requests; wait a minute and try again", kLimit},
      {"too many new installations from this network address; wait a minute and try again", kLimit},
      {"the service is busy; relay frame dropped", kLimit},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(friendly_error(in), out);
    EXPECT_EQ(friendly_error(friendly_error(in)), friendly_error(in));  // messages map to themselves
  }
}

// Every text the service sends reaches the page through the table; one the table does not know
// is logged and shown as a refusal, never as it stands.
TEST(FriendlyError, ServiceTextsTheTableDoesNotKnowAreShownAsARefusal) {
  const std::pair<std::string, std::string> cases[] = {
      {"cannot connect to this computer's own address", "That is this computer's own address."},
      {"too many connection requests; wait a minute and try again", kLimit},
      {"that address is not online", kOffline},
      {"peer disconnected", "The other computer disconnected."},
      {"not a member of this session", kRefused},
      {"session already accepted", kRefused},
      {"too many ids in one presence query", kLimit},
      {"too many presence queries; wait a minute", kLimit},
      {"registration failed on the service; try again later", kRefused},
      {"bad message: over the limit of 262144 bytes", kRefused},
      {std::string(100000, 'x'), kRefused},
      {"", ""},  // a departure without a reason stays without one
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.substr(0, 60));
    EXPECT_EQ(friendly_service_error(in), out);
    EXPECT_EQ(friendly_service_error(out), out);  // the page's texts are known rows
  }
  auto [tx, rx] = async::make_channel<CoreEvent>();
  emit_service_error(tx, "not a member of this session");
  auto e = rx.try_receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (CoreEvent{CoreEvent::Error{kRefused}}));
}

TEST(FriendlyError, ProbesNeedTheMessageNameOrBothWords) {
  EXPECT_TRUE(is_presence_protocol_mismatch("bad: QUERY_PRESENCE"));
  EXPECT_TRUE(is_presence_protocol_mismatch("unknown variant `x`, expected presence"));
  EXPECT_FALSE(is_presence_protocol_mismatch("presence"));
  // The service's refusals of a presence scan are no sign of an old service.
  EXPECT_FALSE(is_presence_protocol_mismatch("too many presence queries; wait a minute"));
  EXPECT_FALSE(is_presence_protocol_mismatch("too many ids in one presence query"));
  EXPECT_TRUE(is_unattended_protocol_mismatch("set_unattended"));
  EXPECT_FALSE(is_unattended_protocol_mismatch("unattended"));
  EXPECT_FALSE(is_unattended_protocol_mismatch("Wrong unattended password."));
}

TEST(FriendlyError, EmitErrorSendsTheMappedText) {
  auto [tx, rx] = async::make_channel<CoreEvent>();
  emit_error(tx, "signaling disconnected");
  auto e = rx.try_receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (CoreEvent{CoreEvent::Error{kReach}}));
  rx.reset();
  emit_error(tx, "ignored once the shell is gone");  // must not throw or block
}

// A request the other computer did not answer in time is denied with the service's "timeout":
// the user reads that it was not accepted in time, not that the service was out of reach.
TEST(FriendlyError, ADenialForTimeTellsTheRequestWasNotAcceptedInTime) {
  const std::string not_in_time =
      "The other computer did not accept in time. They may be away, or they declined the session.";
  const std::pair<std::string, std::string> cases[] = {
      {"timeout", not_in_time},
      {"signaling timeout", kReach},  // only the service's own word for it
      {"The other computer declined this session.", "The other computer declined this session."},
      {"wrong unattended password", "Wrong unattended password."},
      {"not a member of this session", kRefused},
      // Refused for a full queue (by the host) or for a request of the same network still
      // waiting (by the service): it is the other computer that is busy, not the service.
      {kBusy, kBusy},
      {"THE OTHER COMPUTER IS ANSWERING ANOTHER REQUEST.", kBusy},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(friendly_denial(in), out);
  }
}

}  // namespace
}  // namespace orvanel_core::engine
