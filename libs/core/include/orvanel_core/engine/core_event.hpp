#pragma once
// Every event the engine reports to the desktop shell and, through it, to the page, written as
// one compact JSON object tagged by "type" with the variant's fields in declaration order:
//
//   CoreEvent e{CoreEvent::Cursor{0.5f, 0.25f}};
//   std::string text = e.to_json_text();   // {"type":"cursor","x":0.5,"y":0.25}
//
// Writing never fails: text that is not valid UTF-8 is repaired, a non-finite float is null.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "orvanel_core/recents/recent_entry.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/messages/role.hpp"
#include "orvanel_protocol/messages/session_meta.hpp"

namespace orvanel_core::engine {

struct CoreEvent {
  struct Status {
    std::string text;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct Registered {
    std::string id;       // nine digits
    std::string display;  // "123 456 789"
    friend bool operator==(const Registered&, const Registered&) = default;
  };
  struct Incoming {
    std::string session_id;
    std::string from_display;
    std::string hostname;
    friend bool operator==(const Incoming&, const Incoming&) = default;
  };
  struct SessionStarted {
    orvanel_protocol::messages::Role role = orvanel_protocol::messages::Role::Viewer;
    std::string peer_display;
    friend bool operator==(const SessionStarted&, const SessionStarted&) = default;
  };
  struct SessionEnded {
    std::string reason;
    friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
  };
  struct Frame {
    std::string mime;
    std::string data_b64;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Frame&, const Frame&) = default;
  };
  struct DisplayWarning {
    std::string message;
    friend bool operator==(const DisplayWarning&, const DisplayWarning&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Cursor {  // fractions of the remote picture's width and height
    float x = 0;
    float y = 0;
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  struct Clipboard {
    std::string text;
    friend bool operator==(const Clipboard&, const Clipboard&) = default;
  };
  struct Displays {
    std::vector<orvanel_protocol::messages::DisplayInfo> displays;
    std::uint32_t active = 0;
    friend bool operator==(const Displays&, const Displays&) = default;
  };
  struct Unattended {
    bool enabled = false;
    bool has_password = false;
    friend bool operator==(const Unattended&, const Unattended&) = default;
  };
  struct Recents {
    std::vector<recents::RecentEntry> items;  // passwords in plain text (the page fills them in)
    friend bool operator==(const Recents&, const Recents&) = default;
  };
  struct Presence {
    std::vector<std::string> online;
    friend bool operator==(const Presence&, const Presence&) = default;
  };
  // The request of an open prompt ended before it was answered: the page closes that prompt.
  struct IncomingWithdrawn {
    std::string session_id;
    std::string from_display;
    friend bool operator==(const IncomingWithdrawn&, const IncomingWithdrawn&) = default;
  };

  std::variant<Status, Registered, Incoming, SessionStarted, SessionEnded, Frame, DisplayWarning, Error, Cursor,
               Clipboard, Displays, Unattended, Recents, Presence, IncomingWithdrawn>
      value;

  void to_json(orvanel_protocol::json::Writer& w) const;
  std::string to_json_text() const;
  friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

}  // namespace orvanel_core::engine
