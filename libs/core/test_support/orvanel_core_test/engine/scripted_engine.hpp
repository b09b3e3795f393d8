#pragma once
// One engine registered on a scripted service of its own (as 111 111 111), and the sessions a
// test starts through it: a request of a peer that this computer's user accepts, or a request of
// this computer that the peer accepts.
//
//   ScriptedEngine rig;
//   ASSERT_TRUE(rig.registered);
//   ASSERT_TRUE(rig.host_session("s1"));
//   rig.service.send_relay(media::KIND_INPUT, "s1", ...);

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvanel_core/async/test_clock.hpp"
#include "orvanel_core_test/engine/engine_test_support.hpp"
#include "orvanel_core_test/engine/scripted_service.hpp"
#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine::testing {

inline const std::string kOwn = "111111111";
inline const std::string kPeer = "222222222";

class ScriptedEngine {
 public:
  using CM = orvanel_protocol::messages::ClientMessage;
  using SM = orvanel_protocol::messages::ServerMessage;
  using Role = orvanel_protocol::messages::Role;

  // On `clock` (steady time when null), with `data_dir` as its data directory when given.
  explicit ScriptedEngine(std::shared_ptr<async::TestClock> clock = nullptr,
                          std::optional<std::filesystem::path> data_dir = {})
      : engine_(config(service.url(), std::move(clock), std::move(data_dir))) {
    registered_id = engine_.registered();
    // "Ready" follows the address: a test's count of events starts after both.
    registered = !registered_id.empty() && engine_.wait_status("Ready").has_value();
  }
  ScriptedEngine(const ScriptedEngine&) = delete;
  ScriptedEngine& operator=(const ScriptedEngine&) = delete;

  ScriptedService service{kOwn};
  TestEngine& engine = engine_;
  bool registered = false;
  std::string registered_id;  // the address the service gave it (empty when it did not register)

  // Waits until the engine has handled everything sent before (commands and service messages).
  bool settle() {
    const std::string mark = "mark-" + std::to_string(++marks_);
    service.send(SM::Presence{{mark}});
    return engine.wait_for<CoreEvent::Presence>([&](const CoreEvent::Presence& p) {
                   return p.online == std::vector{mark};
                 }).has_value();
  }
  // Events of type V among those after `from` (an index into seen()).
  template <class V>
  std::vector<V> since(std::size_t from) {
    std::vector<V> out;
    const auto& seen = engine.seen();
    for (std::size_t i = from; i < seen.size(); ++i)
      if (auto* v = std::get_if<V>(&seen[i].value)) out.push_back(*v);
    return out;
  }
  // The frames the engine relayed for `session_id`, as (kind, payload), its keep-alives left out.
  std::vector<std::pair<std::uint8_t, std::string>> relayed(const std::string& session_id) {
    namespace media = orvanel_protocol::media;
    std::vector<std::pair<std::uint8_t, std::string>> out;
    for (const auto& bytes : service.relay_frames()) {
      auto f = media::unpack_relay(bytes);
      if (f && f->session_id == session_id && f->kind != media::KIND_KEEPALIVE)
        out.emplace_back(f->kind, std::string(media::as_text(f->payload)));
    }
    return out;
  }

  static SM accepted(const std::string& id, const std::string& peer, Role role) {
    return SM::Accepted{id, peer, orvanel_protocol::id::format_device_id(peer), role, "peer-host"};
  }
  // Waits (15 s at most) until the service has more connect requests than `before`.
  bool connect_sent(std::size_t before) { return service.wait_count<CM::Connect>(before + 1).has_value(); }
  // A request shown to the user, who accepts it; the service then starts the session.
  bool host_session(const std::string& id) {
    service.send(SM::Incoming{id, kPeer, orvanel_protocol::id::format_device_id(kPeer), "peer-host", false,
                              std::nullopt});
    if (!engine.wait_for<CoreEvent::Incoming>([&](const CoreEvent::Incoming& i) { return i.session_id == id; }))
      return false;
    engine.send(EngineCommand::AcceptSession{id});
    if (!service.wait_for<CM::Accept>([&](const CM::Accept& a) { return a.session_id == id; })) return false;
    service.send(accepted(id, kPeer, Role::Host));
    return engine.wait_for<CoreEvent::SessionStarted>().has_value();
  }
  // A request of this computer that the peer accepts.
  bool viewer_session(const std::string& id, const std::string& peer = kPeer) {
    const std::size_t before = service.received<CM::Connect>().size();
    engine.send(EngineCommand::Connect{peer, std::nullopt});
    if (!connect_sent(before)) return false;
    service.send(accepted(id, peer, Role::Viewer));
    return engine.wait_for<CoreEvent::SessionStarted>().has_value();
  }

 private:
  static EngineConfig config(std::string url, std::shared_ptr<async::TestClock> clock,
                             std::optional<std::filesystem::path> data_dir) {
    EngineConfig c = clock ? test_config(std::move(url), std::move(clock)) : test_config(std::move(url));
    c.data_dir = std::move(data_dir);
    return c;
  }

  TestEngine engine_;
  int marks_ = 0;
};

}  // namespace orvanel_core::engine::testing
