#pragma once
// One client connection as the hub sees it. Every call is made on the service's one I/O thread.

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
  virtual void send_binary(std::shared_ptr<const std::string> frame, bool droppable) = 0;
  // Ends the connection after what is queued for it (replaced by a newer registration, or the
  // service stops). The hub hears of the end through Hub::on_closed as for any other.
  virtual void close() = 0;
};

}  // namespace orvanel_server
