#pragma once
// What the desktop shell asks of the engine, one command per user action, carried out by the
// engine's main loop in the order sent. No command has a reply: outcomes come back as events.
//
//   handle.send(EngineCommand{EngineCommand::Connect{"123 456 789", std::nullopt}});

#include <optional>
#include <string>
#include <variant>

#include "orvanel_protocol/messages/input_event.hpp"

namespace orvanel_core::engine {

struct EngineCommand {
  struct SetServerUrl {
    std::string url;
    friend bool operator==(const SetServerUrl&, const SetServerUrl&) = default;
  };
  struct Connect {
    std::string id;  // the address as typed, spaces allowed
    std::optional<std::string> password;
    friend bool operator==(const Connect&, const Connect&) = default;
  };
  struct CancelConnect {
    friend bool operator==(const CancelConnect&, const CancelConnect&) = default;
  };
  struct AcceptSession {
    std::string session_id;
    friend bool operator==(const AcceptSession&, const AcceptSession&) = default;
  };
  struct DenySession {
    std::string session_id;
    friend bool operator==(const DenySession&, const DenySession&) = default;
  };
  struct Disconnect {
    friend bool operator==(const Disconnect&, const Disconnect&) = default;
  };
  struct SendInput {
    orvanel_protocol::messages::InputEvent event;
    friend bool operator==(const SendInput&, const SendInput&) = default;
  };
  struct SetUnattended {
    bool enabled = false;
    std::optional<std::string> password;
    friend bool operator==(const SetUnattended&, const SetUnattended&) = default;
  };
  struct RemoveRecent {
    std::string id;
    friend bool operator==(const RemoveRecent&, const RemoveRecent&) = default;
  };
  struct Shutdown {  // never sent by the shell
    friend bool operator==(const Shutdown&, const Shutdown&) = default;
  };

  std::variant<SetServerUrl, Connect, CancelConnect, AcceptSession, DenySession, Disconnect, SendInput,
               SetUnattended, RemoveRecent, Shutdown>
      value;

  friend bool operator==(const EngineCommand&, const EngineCommand&) = default;
};

}  // namespace orvanel_core::engine
