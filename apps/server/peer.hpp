#pragma once
// One client connection as the hub sees it. The calls may come from any I/O thread, under the
// hub's lock or a relay route's: they only hand their work to the connection's own thread, in
// the order called, and never call back into the hub.

#include "outgoing_queue.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvanel_server {

class Peer {
 public:
  virtual ~Peer() = default;

  // A JSON message; never dropped.
  virtual void send_text(std::string text) = 0;
  // A relay frame; `droppable` media gives way, oldest first, when the receiver is slow.
  virtual void send_binary(OutItem frame) = 0;
  // A picture of this session's stream was dropped on the way: its next ones are useless until
  // an IDR picture.
  virtual void lost_picture(const std::string& stream) = 0;
  // Bytes of undroppable messages waiting to be written (those handed over and not yet queued
  // included).
  virtual std::size_t backlog() const = 0;
  // Ends the connection after what is queued for it (replaced by a newer registration, or the
  // service stops). The hub hears of the end through Hub::on_closed as for any other.
  virtual void close() = 0;
};

}  // namespace orvanel_server
