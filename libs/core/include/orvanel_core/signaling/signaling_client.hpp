#pragma once
// The engine's connection to the connection service: a WebSocket (ws:// or wss://) driven by a
// writer task and a reader task on the engine's runtime.
//
//   auto [in_tx, in_rx] = async::make_channel<Incoming>();
//   auto client = co_await SignalingClient::connect("ws://127.0.0.1:8090/ws", in_tx);
//   if (!client) ...client.error()...            // "signaling connect failed: ..."
//   (void)client->send(ClientMessage::Register{...});
//   auto item = co_await in_rx.receive();        // Incoming::Message / Binary / Closed
//
// Items of every connection arrive, in the order read, on the one incoming channel the caller
// gives; each connection posts at most one Incoming::Closed, as its last item (at once on the
// service's close frame). A write that fails or that the service does not take within
// kWriteLimit closes the connection, which the reader then reports. Dropping every
// copy of a client ends its connection: the writer sends what is still queued and closes the
// socket, and the reader posts nothing more. Pings of the service are answered by the WebSocket
// layer itself; the writer pings every 15 s and never sends a close frame.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_core::signaling {

inline constexpr std::chrono::seconds kPingPeriod{15};
// A write the service has not taken by then closes the connection.
inline constexpr std::chrono::seconds kWriteLimit{30};
// After the service's close frame, how long the closing handshake may take before the socket
// is dropped (the connection counts as lost from the close frame on).
inline constexpr std::chrono::seconds kCloseLimit{3};
inline constexpr std::string_view kDisconnected = "signaling disconnected";
// The most one message of the service may carry: the service's own limit, so no message it
// relays is bigger. A bigger one ends the connection before more than this is held.
inline constexpr std::size_t kMessageLimit = 8 << 20;

// One item for the writer task.
struct Outgoing {
  struct Message {
    orvanel_protocol::messages::ClientMessage message;
  };
  struct Binary {  // one relay frame
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<const void> hold;  // released once the frame is written (or dropped)
  };
  struct Pong {
    std::vector<std::uint8_t> payload;
  };
  std::variant<Message, Binary, Pong> value;
};

// One item for the engine's main loop.
struct Incoming {
  struct Message {
    orvanel_protocol::messages::ServerMessage message;
  };
  struct Binary {  // one relay frame, copied whole
    std::vector<std::uint8_t> bytes;
  };
  struct Closed {  // "server closed", "socket error: ...", or "signaling disconnected"
    std::string reason;
  };
  std::variant<Message, Binary, Closed> value;
  std::uint64_t connection = 0;  // which connection it came from, stamped by the receiving side
};

namespace detail {
struct ClientToken;
}

class SignalingClient {
 public:
  // Opens the WebSocket (no time limit of its own) and starts the writer, then the reader.
  // The only error is "signaling connect failed: " + the WebSocket layer's description.
  static boost::asio::awaitable<orvanel::Result<SignalingClient>> connect(std::string url,
                                                                          async::Sender<Incoming> incoming);
  // The same, abandoned at `deadline` whatever step it is in (a name lookup that outlives it is
  // left to finish on its own): then the error's cause reads "timed out". `write_limit` is the
  // time one frame may take to leave. The deadline, the pings and the write limit count on
  // `clock`.
  static boost::asio::awaitable<orvanel::Result<SignalingClient>> connect_until(
      std::string url, async::Sender<Incoming> incoming, async::Instant deadline,
      std::chrono::milliseconds write_limit = kWriteLimit,
      std::shared_ptr<const async::TimeSource> clock = async::steady_time());

  // Queue one item without waiting; "signaling disconnected" once the writer has ended.
  orvanel::Status send(orvanel_protocol::messages::ClientMessage message) const;
  orvanel::Status send_binary(std::vector<std::uint8_t> bytes) const;
  // The same; `hold` is kept with the frame until it has been written.
  orvanel::Status send_binary(std::vector<std::uint8_t> bytes, std::shared_ptr<const void> hold) const;
  // Bytes of binary frames queued and not yet written.
  std::size_t queued_bytes() const;
  // When the service was last heard on this connection (any frame it sent: a message, a relay
  // frame, a ping or a pong to this side's), on the connection's clock; the opening's time when
  // nothing came since. A service that went silent without a close is not heard from any more,
  // however much is still written into the kernel's buffers.
  async::Instant last_heard() const;

  SignalingClient(async::Sender<Outgoing> outgoing, std::shared_ptr<detail::ClientToken> token)
      : outgoing_(std::move(outgoing)), token_(std::move(token)) {}

 private:
  orvanel::Status queue(Outgoing item) const;

  async::Sender<Outgoing> outgoing_;
  std::shared_ptr<detail::ClientToken> token_;  // the last copy gone: the connection is abandoned
};

}  // namespace orvanel_core::signaling
