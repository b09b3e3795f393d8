// A viewer with a live session that also waits on a connect request of its own, against a
// scripted connection service that sends the real service's error texts: an error about the
// session leaves the connect request waiting for its answer, and an answer to the connect
// request ends that request alone, never the session. The engine's deadlines stand still on a
// clock of the test's own, so nothing but the service's messages acts.

#include <thread>

#include "orvanel_core_test/engine/scripted_engine.hpp"

namespace orvanel_core::engine::testing {
namespace {

using orvanel_protocol::id::format_device_id;
using orvanel_protocol::messages::Role;
using CM = orvanel_protocol::messages::ClientMessage;
using SM = orvanel_protocol::messages::ServerMessage;
using E = CoreEvent;

const bool isolated = isolate_network();

const std::string kHost = kPeer;
const std::string kOther = "333333333";
constexpr const char* kSession = "s-live";

// The viewer engine, on a clock that stands still.
struct Viewer : ScriptedEngine {
  Viewer() : ScriptedEngine(std::make_shared<async::TestClock>()) {}

  std::size_t connects_sent() { return service.received<CM::Connect>().size(); }
  bool connect_reaches_service(const std::string& target, std::size_t before) {
    for (int i = 0; i < 1500 && connects_sent() <= before; ++i) std::this_thread::sleep_for(10ms);
    auto all = service.received<CM::Connect>();
    return all.size() > before && all.back().target_id == target;
  }
  // Errors and session ends since `from` (an index into seen()).
  std::vector<std::string> errors_since(std::size_t from) {
    std::vector<std::string> out;
    for (const auto& e : since<E::Error>(from)) out.push_back(e.message);
    return out;
  }
  std::vector<std::string> ends_since(std::size_t from) {
    std::vector<std::string> out;
    for (const auto& e : since<E::SessionEnded>(from)) out.push_back(e.reason);
    return out;
  }
};

struct Case {
  const char* name;
  std::string error;          // what the real service sends, word for word
  bool answers_connect;       // the service's answer to a connect request
  std::string shown;          // the error the page gets for it (none: nothing shown)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ErrorRouting : public IsolatedTestWithParam<Case> {};

// The viewer's session is live and it has asked a third computer meanwhile. Then the service
// reports an error: one about the session leaves the request waiting (its denial still reaches
// the page), one that answers the request ends the request (its text shown, a later denial of
// it shows nothing). Neither ends the session, which the viewer's Disconnect still names.
TEST_P(ErrorRouting, ReachesOnlyWhatItIsAbout) {
  const Case& c = GetParam();
  Viewer v;
  ASSERT_TRUE(v.registered);
  std::size_t before = v.connects_sent();
  v.engine.send(EngineCommand::Connect{kHost, std::nullopt});
  ASSERT_TRUE(v.connect_reaches_service(kHost, before));
  v.service.send(SM::Accepted{kSession, kHost, format_device_id(kHost), Role::Viewer, "host"});
  ASSERT_TRUE(v.engine.wait_for<E::SessionStarted>());

  before = v.connects_sent();
  v.engine.send(EngineCommand::Connect{kOther, std::nullopt});
  ASSERT_TRUE(v.connect_reaches_service(kOther, before));
  ASSERT_TRUE(v.settle());
  const std::size_t from = v.engine.seen().size();

  v.service.send(SM::Error{c.error});
  ASSERT_TRUE(v.settle());
  if (c.shown.empty()) {
    EXPECT_TRUE(v.errors_since(from).empty()) << "a session's error was shown as the request's";
  } else {
    EXPECT_EQ(v.errors_since(from), std::vector<std::string>{c.shown});
  }

  // The third computer's user declines (the service names a request id this side never saw).
  const std::size_t before_denial = v.engine.seen().size();
  v.service.send(SM::Denied{"s-other", std::string("declined")});
  ASSERT_TRUE(v.settle());
  if (c.answers_connect) {
    EXPECT_TRUE(v.errors_since(before_denial).empty()) << "a request that was answered already was answered again";
  } else {
    EXPECT_EQ(v.errors_since(before_denial), std::vector<std::string>{"The other computer declined this session."})
        << "the request no longer waited for its answer";
  }

  EXPECT_TRUE(v.ends_since(from).empty()) << "the error ended the session";
  v.engine.send(EngineCommand::Disconnect{});
  EXPECT_TRUE(v.service.wait_for<CM::Disconnect>([](const CM::Disconnect& d) { return d.session_id == kSession; }))
      << "the session was gone before its Disconnect";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorRouting,
    ::testing::Values(
        Case{"RelayFrameOverTheLimit", "relay frame over the limit of 8388608 bytes; dropped", false, ""},
        Case{"RelayFrameDroppedForMemory", "the service is busy; relay frame dropped", false, ""},
        Case{"TargetNotOnline", "that address is not online", true,
             "That address is not online. Check the number, and that Orvanel is open and ready on the other "
             "computer."},
        Case{"TooManyRequests", "too many connection requests; wait a minute and try again", true,
             "Too many requests right now. Wait a minute and try again."}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvanel_core::engine::testing
