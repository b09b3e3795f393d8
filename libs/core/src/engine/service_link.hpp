#pragma once
// The engine loop's link to the connection service: the client while a connection is open, the
// generation its items carry, whether this computer is registered on it and under which address,
// and the reconnect under way or due. It belongs to the loop alone; whatever the loop sends to
// the service goes through send() or relay(), and lost() is what a connection's end leaves.
//
//   if (!s.service.send(ClientMessage::Accept{id})) ...;  // no connection, or not queued
//   s.service.relay(media::KIND_CLIPBOARD, session_id, payload);
//   s.service.lost(now);                                  // a reconnect is due in 1 s

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/async/select.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "orvanel_core/signaling/signaling_client.hpp"

namespace orvanel_core::engine {

inline constexpr std::chrono::seconds kSignalingOpenLimit{10};
// Items of the service the loop may have waiting; past it the connection is not read.
inline constexpr std::size_t kMaxIncomingQueued = 64;
// Nor while this many bytes of relay frames wait (a frame may be as large as 8 MiB).
inline constexpr std::size_t kMaxIncomingBytes = 16u << 20;
// Pictures queued for the service beyond this make the host skip capture ticks.
inline constexpr std::size_t kPictureQueueLimit = 2 * 1024 * 1024;

// The bytes an item of the service holds that count against kMaxIncomingBytes.
inline std::size_t incoming_size(const signaling::Incoming& item) {
  const auto* binary = std::get_if<signaling::Incoming::Binary>(&item.value);
  return binary ? binary->bytes.size() : 0;
}

// The outcome of a reconnect made beside a live session, for the loop.
struct BackgroundConnect {
  std::string url;  // the service URL it was made for
  bool timed_out = false;
  orvanel::Result<signaling::SignalingClient> opened;
  std::uint64_t connection = 0;  // the generation its items are stamped with
};

struct ServiceLink {
  std::optional<signaling::SignalingClient> client;  // none while no connection is open
  // The generation of the current (or last) connection: the loop takes only the items stamped
  // with it.
  std::uint64_t connection = 0;
  bool registered = false;
  std::optional<std::string> own_id;  // the address the service gave this computer
  bool reconnecting = false;          // a reconnect beside a live session is under way
  std::optional<async::Instant> reconnect_deadline;
  async::Sender<signaling::Incoming> incoming_tx;  // each connection gets a stamping copy
  async::Sender<BackgroundConnect> background_tx;  // each background reconnect gets a copy
  // Bytes of relay frames waiting for the loop in the service's queue; the loop takes each
  // frame's off as it takes the frame.
  std::shared_ptr<std::atomic<std::size_t>> incoming_bytes = std::make_shared<std::atomic<std::size_t>>(0);

  bool connected() const { return client.has_value(); }
  // Whether the service has said anything (a pong to this side's pings will do) after `since`
  // on the connection of generation `generation`, which is still the open one.
  bool heard_after(std::uint64_t generation, async::Instant since) const {
    return client && connection == generation && client->last_heard() > since;
  }
  // Queued for the service; an error without a connection or when the client refused it.
  orvanel::Status send(orvanel_protocol::messages::ClientMessage message) const;
  // A relay frame of `kind` for the session, dropped without a connection. `ticket` goes along
  // with it while the service's queue is at kPictureQueueLimit, so the capture task that holds
  // it waits until the queue has drained that far; nothing is ever dropped for room.
  void relay(std::uint8_t kind, std::string_view session_id, std::span<const std::uint8_t> payload,
             std::shared_ptr<const void> ticket = nullptr) const;
  // The connection is gone: nothing is registered any more, and a reconnect is due in a second.
  void lost(async::Instant now);

  // A sending end for the connection of generation `generation`: a small task stamps each item
  // with it on its way to incoming_tx, in the order read, and stops taking more while the loop
  // has kMaxIncomingQueued items or kMaxIncomingBytes waiting. It ends with the connection.
  async::Sender<signaling::Incoming> stamping_sender(async::Runtime& runtime, std::uint64_t generation) const;
  // Replaces the client with a new connection to config.server_url (10 s limit) of generation
  // `generation`, from now on the one the loop takes items of, and queues register on it;
  // reports progress and failure as events.
  boost::asio::awaitable<bool> open(async::Runtime& runtime, const EngineConfig& config,
                                    const async::Sender<CoreEvent>& events, std::uint64_t generation, bool first);
  // Opens a connection of generation `generation` beside the loop; its outcome comes back on
  // background_tx.
  void open_beside(async::Runtime& runtime, const EngineConfig& config, const async::Sender<CoreEvent>& events,
                   std::uint64_t generation);
  // What an opening leaves: the new client registered and kept, or the failure reported.
  // `timed_out`: the opening ran into its limit.
  bool settle(const EngineConfig& config, const async::Sender<CoreEvent>& events,
              orvanel::Result<signaling::SignalingClient> opened, bool first, bool timed_out);
};

// The register message for this computer.
orvanel_protocol::messages::ClientMessage register_message(const EngineConfig& config);

struct LoopState;

// ServiceLink::open for the loop: the new connection gets the next generation, and everything
// it delivers reaches the loop stamped with it; items of any earlier connection are dropped.
// The ids accepted and the prompts of the earlier one are forgotten.
boost::asio::awaitable<bool> open_service(LoopState& state, bool first);
// ServiceLink::open_beside for the loop, with the next generation.
void start_background_reconnect(LoopState& state);
// The connection to the service is gone (ServiceLink::lost), and with it what the service
// knew: a connect request waits for the next one, nothing is known to be online.
void handle_connection_lost(LoopState& state);

}  // namespace orvanel_core::engine
