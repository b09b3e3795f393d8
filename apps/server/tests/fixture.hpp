#pragma once
// Shared pieces of the service tests: a server per test, registered clients, typed reading of
// what the service sends with the protocol library, and a live session between two clients.

#include "server_process.hpp"
#include "ws_client.hpp"

#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orvanel_server_test {

namespace msg = orvanel_protocol::messages;
using CM = msg::ClientMessage;
using SM = msg::ServerMessage;
using namespace std::chrono_literals;

// One connected client, registered when `id` is set.
struct Node {
  std::unique_ptr<WsClient> ws;
  std::string id;
  std::string display;
  WsClient* operator->() const { return ws.get(); }
};

inline bool send(WsClient& ws, CM m) { return ws.send_text(m.serialize()); }

// The next message as a ServerMessage; a test failure when none comes or it does not read.
inline std::optional<SM> next_message(WsClient& ws, std::chrono::milliseconds timeout = 3s) {
  auto f = ws.next(timeout);
  if (!f) {
    ADD_FAILURE() << "no message within " << timeout.count() << " ms";
    return std::nullopt;
  }
  if (!f->text) {
    ADD_FAILURE() << "a binary frame where a message was expected";
    return std::nullopt;
  }
  auto m = SM::deserialize(f->data);
  if (!m) {
    ADD_FAILURE() << "unreadable message: " << m.error() << ": " << f->data;
    return std::nullopt;
  }
  return std::move(m).value();
}

// The next message, which must be of kind T.
template <class T>
std::optional<T> expect(WsClient& ws, std::chrono::milliseconds timeout = 3s) {
  auto m = next_message(ws, timeout);
  if (!m) return std::nullopt;
  if (auto* v = std::get_if<T>(&m->value)) return std::move(*v);
  ADD_FAILURE() << "unexpected message: " << m->serialize();
  return std::nullopt;
}

// The text of the next error message ("" when something else came).
inline std::string expect_error(WsClient& ws) {
  auto e = expect<SM::Error>(ws);
  return e ? e->message : std::string();
}

// Nothing arrives within the time (the connection may stay open).
inline void expect_silence(WsClient& ws, std::chrono::milliseconds quiet = 300ms) {
  if (auto f = ws.next(quiet)) ADD_FAILURE() << "unexpected " << (f->text ? f->data : "binary frame");
}

// One connect request from `from` to the computer `target` (address `target_id`), denied by the
// target as soon as it arrives, so that the next request of that network may follow: empty when
// it reached the target, else the text of the error that refused it.
inline std::string ask_answered(WsClient& from, WsClient& target, const std::string& target_id) {
  send(from, CM{CM::Connect{target_id, std::nullopt}});
  for (const auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (auto f = from.next(std::chrono::milliseconds(5))) {
      auto m = SM::deserialize(f->data);
      auto* e = m ? std::get_if<SM::Error>(&m->value) : nullptr;
      if (e) return e->message;
      ADD_FAILURE() << "unexpected " << f->data;
      return "unexpected";
    }
    if (auto f = target.next(std::chrono::milliseconds(5))) {
      auto m = SM::deserialize(f->data);
      auto* in = m ? std::get_if<SM::Incoming>(&m->value) : nullptr;
      if (!in) {
        ADD_FAILURE() << "unexpected at the target " << f->data;
        return "unexpected";
      }
      send(target, CM{CM::Deny{in->session_id, std::nullopt}});
      auto denied = next_message(from);
      if (!denied || !std::holds_alternative<SM::Denied>(denied->value)) {
        ADD_FAILURE() << "the requester heard no denial";
        return "no denial";
      }
      return {};
    }
  }
  ADD_FAILURE() << "neither a prompt nor a refusal came";
  return "nothing";
}

inline std::string relay_frame(std::uint8_t kind, const std::string& session_id, const std::string& payload) {
  auto b = orvanel_protocol::media::pack_relay(kind, session_id, payload);
  return std::string(b->begin(), b->end());
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server(); }

  void start_server(std::vector<std::string> args = {}) {
    std::string error;
    server_ = ServerProcess::start(std::move(args), &error);
    ASSERT_TRUE(server_) << error;
  }

  // A new connection. Each comes from its own loopback address unless one is given, as clients
  // of a real service come from many machines.
  std::unique_ptr<WsClient> open(std::string source = {}) {
    std::string error;
    WsClient::Options o;
    o.source = source.empty() ? next_source() : std::move(source);
    auto ws = WsClient::connect(server_->port(), o, &error);
    EXPECT_TRUE(ws) << error;
    return ws;
  }

  // Connects and registers; `install_id` empty means a fresh random one.
  Node join(std::string install_id = {}, std::string hostname = "box", bool unattended = false) {
    if (install_id.empty()) install_id = "install-" + std::to_string(++installs_);
    return join_exact(install_id, std::move(hostname), unattended);
  }

  Node join_exact(const std::string& install_id, std::string hostname = "box", bool unattended = false,
                  std::string source = {}) {
    Node n{open(std::move(source)), {}, {}};
    if (!n.ws) return n;
    send(*n.ws, CM{CM::Register{std::move(hostname), "Linux", unattended, install_id}});
    if (auto r = expect<SM::Registered>(*n.ws)) {
      n.id = r->id;
      n.display = r->display;
    }
    return n;
  }

  // The viewer asks the host, the host accepts; returns the session id (empty on failure).
  std::string live_session(Node& viewer, Node& host, std::optional<std::string> password = std::nullopt) {
    send(*viewer.ws, CM{CM::Connect{host.id, std::move(password)}});
    auto in = expect<SM::Incoming>(*host.ws);
    if (!in) return {};
    send(*host.ws, CM{CM::Accept{in->session_id}});
    auto a = expect<SM::Accepted>(*host.ws);
    auto b = expect<SM::Accepted>(*viewer.ws);
    if (!a || !b) return {};
    return in->session_id;
  }

  std::string next_source() {
    ++sources_;
    return "127.0." + std::to_string(1 + sources_ / 250) + "." + std::to_string(1 + sources_ % 250);
  }

  std::unique_ptr<ServerProcess> server_;
  int installs_ = 0;
  int sources_ = 0;
};

}  // namespace orvanel_server_test
