#pragma once
// The other side of a session as a plain service client (see EngineNetwork::scripted_peer) with
// a real peer session of its own: it answers the engine's signals on the service connection and
// sends its own, and hands the test every other event of its peer session. For the tests that
// link orvanel_server_harness.
//
//   ScriptedRtcPeer peer(*ws, sid);
//   ASSERT_TRUE(peer.start(msg::Role::Viewer));
//   for (...) peer.pump(50ms, [&](const rtc::RtcEvent& e) { ... });

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "fixture.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core_test/rtc/rtc_test_support.hpp"

namespace orvanel_core::engine::testing {

class ScriptedRtcPeer {
 public:
  using CM = orvanel_protocol::messages::ClientMessage;
  using SM = orvanel_protocol::messages::ServerMessage;

  // On the service connection `ws`, for the session `sid`.
  ScriptedRtcPeer(orvanel_server_test::WsClient& ws, std::string sid) : ws_(ws), sid_(std::move(sid)) {}
  ~ScriptedRtcPeer() {
    if (peer_) (void)rt_.run(peer_->close());
  }
  ScriptedRtcPeer(const ScriptedRtcPeer&) = delete;
  ScriptedRtcPeer& operator=(const ScriptedRtcPeer&) = delete;

  // Creates the peer session in `role`; a test failure (and false) when it could not.
  bool start(orvanel_protocol::messages::Role role) {
    auto [tx, rx] = async::make_channel<rtc::RtcEvent>();
    events_ = std::move(rx);
    auto made = rt_.run(rtc::RtcSession::create(test_config("").ice, rtc::RtcEventSender(tx), role));
    EXPECT_TRUE(made) << made.error();
    if (!made) return false;
    peer_ = std::move(*made);
    return true;
  }

  // Answers a signal of the engine that comes within `wait`, forwards this side's signals, and
  // hands each other event to `on_event`.
  void pump(std::chrono::milliseconds wait, const std::function<void(const rtc::RtcEvent&)>& on_event = {}) {
    if (auto f = ws_.next(wait); f && f->text) {
      auto m = SM::deserialize(f->data);
      if (m) {
        if (auto* s = std::get_if<SM::Signal>(&m->value)) {
          auto reply = rt_.run(peer_->handle_signal(s->payload));
          if (reply && *reply) orvanel_server_test::send(ws_, CM{CM::Signal{sid_, std::move(**reply)}});
        }
      }
    }
    while (auto e = events_.try_receive()) {
      if (auto* s = std::get_if<rtc::RtcEvent::Signal>(&e->value)) {
        orvanel_server_test::send(ws_, CM{CM::Signal{sid_, s->payload}});
      } else if (on_event) {
        on_event(*e);
      }
    }
  }

 private:
  orvanel_server_test::WsClient& ws_;
  std::string sid_;
  rtc::testing::Runtime rt_;
  async::Receiver<rtc::RtcEvent> events_;
  std::optional<rtc::RtcSession> peer_;
};

}  // namespace orvanel_core::engine::testing
