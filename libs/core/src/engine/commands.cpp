// The shell's commands, carried out by the engine loop.

#include "commands.hpp"

#include <algorithm>

#include "consent.hpp"
#include "engine_state.hpp"
#include "media_dispatch.hpp"
#include "media_send.hpp"
#include "service_requests.hpp"
#include "session_end.hpp"
#include "friendly_error.hpp"
#include "orvanel_protocol/id/device_id.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using std::chrono::seconds;

void arm_reconnect(LoopState& s) { s.service.reconnect_deadline = s.now() + seconds(3); }

// Every co_await here has its result taken into a local first: GCC 12 miscompiles a co_await
// inside an if condition (the frame stack is left pointing at a finished coroutine).
boost::asio::awaitable<void> switch_service(LoopState& s) {
  co_await drop_session(s);
  s.connecting.forget();
  s.service.registered = false;
  s.service.own_id.reset();
  const bool connected = co_await open_service(s, true);
  if (!connected) arm_reconnect(s);
}

// The request goes once this computer is registered, within the connect limit.
void queue_connect(LoopState& s, std::string digits, const std::optional<std::string>& password) {
  s.connecting.queued = QueuedConnect{std::move(digits), password};
  s.connecting.deadline = s.now() + kConnectLimit;
  s.status("Connecting\u2026");
}

boost::asio::awaitable<void> connect(LoopState& s, const EngineCommand::Connect& c) {
  auto digits = orvanel_protocol::id::normalize_device_id(c.id);
  if (!digits) {
    emit_error(s.events, digits.error());
    co_return;
  }
  s.connecting.last_password = c.password;
  s.connecting.last_target = *digits;
  if (!s.service.connected() && s.session) {
    // A live session's pictures and input never wait for the service: the request waits for
    // the reconnect made beside the loop, and goes once this computer is registered again.
    queue_connect(s, std::move(*digits), c.password);
    if (!s.service.reconnecting) {
      s.service.reconnect_deadline.reset();
      start_background_reconnect(s);
    }
    co_return;
  }
  if (!s.service.connected()) {
    const bool connected = co_await open_service(s, false);
    if (!connected) {
      arm_reconnect(s);
      emit_error(s.events, kCouldNotReach);
      co_return;
    }
  }
  if (s.service.registered) {
    send_connect(s, *digits, c.password);
    co_return;
  }
  queue_connect(s, std::move(*digits), c.password);
}

// The requests the service has are withdrawn there, so the computers asked close their prompts;
// a late answer to any of them starts nothing.
void cancel_connect(LoopState& s) {
  const auto now = s.now();
  std::vector<std::string> targets;
  for (const auto& c : s.connecting.sent)
    if (now < c.expires && std::find(targets.begin(), targets.end(), c.target) == targets.end())
      targets.push_back(c.target);
  for (auto& target : targets) (void)s.service.send(CM::CancelConnect{std::move(target)});
  s.connecting.forget();
}

boost::asio::awaitable<void> disconnect(LoopState& s) {
  if (!s.session) {
    s.emit(CoreEvent::SessionEnded{"Disconnected"});
    co_return;
  }
  (void)s.service.send(CM::Disconnect{s.session->session_id});
  // The peer connection is closed too, so the peer learns it even when the service does not
  // know the session.
  co_await end_session(s, "Disconnected");
}

boost::asio::awaitable<void> send_input(LoopState& s, const msg::InputEvent& event) {
  if (!s.session || s.session->role != msg::Role::Viewer) co_return;
  if (const auto* set = std::get_if<msg::InputEvent::ClipboardSet>(&event.value); set && set->text.size() > kMaxClipboard) {
    s.status("The clipboard is too large to send (over 1 MiB).");
    co_return;
  }
  const std::string json = event.serialize();
  co_await send_media(*s.session, s.service, orvanel_protocol::media::KIND_INPUT,
                      orvanel_protocol::media::as_bytes(json));
}

void set_unattended(LoopState& s, EngineCommand::SetUnattended c) {
  auto& u = s.config.unattended;
  bool flag = false;
  if (c.enabled && c.password && !c.password->empty()) {
    u.set_password(*c.password);
    flag = true;
  } else if (c.enabled) {
    if (!u.has_password()) {
      emit_error(s.events, "Set a password before enabling unattended access.");
      s.emit(CoreEvent::Unattended{false, false});
      return;
    }
    flag = true;
  }
  u.enabled = flag;
  if (s.config.data_dir) {
    if (auto saved = u.save(*s.config.data_dir); !saved)
      emit_error(s.events, "Could not save unattended settings: " + saved.error());
  }
  (void)s.service.send(CM::SetUnattended{flag});
  s.emit(CoreEvent::Unattended{flag, u.has_password()});
  s.status(flag ? "Unattended access is on" : "Unattended access is off");
}

}  // namespace

boost::asio::awaitable<bool> handle_command(LoopState& s, EngineCommand command) {
  using C = EngineCommand;
  auto& v = command.value;
  if (auto* set_url = std::get_if<C::SetServerUrl>(&v)) {
    s.config.server_url = set_url->url;
    co_await switch_service(s);
  } else if (auto* request = std::get_if<C::Connect>(&v)) {
    co_await connect(s, *request);
  } else if (std::holds_alternative<C::CancelConnect>(v)) {
    cancel_connect(s);
  } else if (auto* accept = std::get_if<C::AcceptSession>(&v)) {
    answer_prompt(s, accept->session_id, true);
  } else if (auto* deny = std::get_if<C::DenySession>(&v)) {
    answer_prompt(s, deny->session_id, false);
  } else if (std::holds_alternative<C::Disconnect>(v)) {
    co_await disconnect(s);
  } else if (auto* input = std::get_if<C::SendInput>(&v)) {
    co_await send_input(s, input->event);
  } else if (auto* unattended = std::get_if<C::SetUnattended>(&v)) {
    set_unattended(s, std::move(*unattended));
  } else if (auto* remove = std::get_if<C::RemoveRecent>(&v)) {
    s.recents.remove(remove->id);
    emit_recents(s.events, s.recents);
  } else {
    co_return false;  // Shutdown
  }
  co_return true;
}

}  // namespace orvanel_core::engine
