// The link to the service: opening (or replacing) the connection and registering on it, what
// the loop sends on it, and what its loss leaves.

#include "service_link.hpp"

#include <unistd.h>

#include <climits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "consent.hpp"
#include "engine_state.hpp"
#include "friendly_error.hpp"
#include "orvanel_protocol/json/utf8.hpp"
#include "orvanel_protocol/media/frames.hpp"

namespace orvanel_core::engine {

namespace {

// Falls back to "unknown" when the system call fails, so registering does not depend on the
// computer having a readable name.
std::string host_name() {
  // Zero-filled, and gethostname is given one byte less than its size, so the last byte stays zero
  // and the text ends even if the name was cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  // A host name may hold arbitrary bytes, while the register message carries it as text.
  return orvanel_protocol::json::repair_utf8(std::string_view(buf));
}

void emit_status(const async::Sender<CoreEvent>& events, const char* text) {
  (void)events.send(CoreEvent{CoreEvent::Status{text}});
}

}  // namespace

orvanel::Status ServiceLink::send(orvanel_protocol::messages::ClientMessage message) const {
  if (!client) return orvanel::Error{"signaling disconnected"};
  return client->send(std::move(message));
}

void ServiceLink::relay(std::uint8_t kind, std::string_view session_id, std::span<const std::uint8_t> payload,
                        std::shared_ptr<const void> ticket) const {
  if (!client) return;
  auto frame = orvanel_protocol::media::pack_relay(kind, session_id, payload);
  if (!frame) return;
  // Releasing the ticket here lets the capture task go on at once; otherwise it stays with the
  // frame. With 1.5 MiB queued, a 0.4 MiB frame releases it (1.9 is under 2), a 0.6 MiB frame
  // keeps it. The frame is sent either way.
  if (client->queued_bytes() + frame->size() < kPictureQueueLimit) ticket.reset();
  (void)client->send_binary(std::move(*frame), std::move(ticket));
}

void ServiceLink::lost(async::Instant now) {
  // `connection` and `own_id` keep their values: only the client and the registration end here.
  client.reset();
  registered = false;
  reconnect_deadline = now + std::chrono::seconds(1);
}

async::Sender<signaling::Incoming> ServiceLink::stamping_sender(async::Runtime& runtime,
                                                                std::uint64_t generation) const {
  // A private channel per connection, so the generation is set in one place and the client needs
  // no knowledge of it.
  auto [tx, rx] = async::make_channel<signaling::Incoming>();
  runtime.spawn([rx = std::move(rx), out = incoming_tx, bytes = incoming_bytes,
                 generation]() mutable -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
      auto item = co_await rx.receive();
      if (!item) co_return;
      item->connection = generation;
      // Measured before the item is moved into the queue, since the failure path below needs the
      // same number.
      const std::size_t size = incoming_size(*item);
      // Counted before the send: the loop may take the item at once, and subtracting first would
      // wrap the unsigned counter. The limits are checked only after queueing, so they can be
      // passed by one item: with 15 MiB waiting, an 8 MiB frame still goes in, and the task then
      // waits at 23 MiB.
      bytes->fetch_add(size);
      if (!out.send(std::move(*item))) {
        bytes->fetch_sub(size);
        co_return;
      }
      // While the loop has this much waiting, nothing more is taken: the connection's reader
      // then stops reading, and the service's own bound for this connection applies.
      while ((out.queued() >= kMaxIncomingQueued || bytes->load() >= kMaxIncomingBytes) && !out.is_closed()) {
        timer.expires_after(std::chrono::milliseconds(1));
        (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      }
    }
  });
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(tx);
}

orvanel_protocol::messages::ClientMessage register_message(const EngineConfig& config) {
  return orvanel_protocol::messages::ClientMessage::Register{host_name(), "linux", config.unattended.enabled,
                                                             config.install_id};
}

// True means a client is kept, not that the service has accepted the registration; that arrives
// later as a message. On failure neither the client nor `reconnect_deadline` is touched.
bool ServiceLink::settle(const EngineConfig& config, const async::Sender<CoreEvent>& events,
                         orvanel::Result<signaling::SignalingClient> opened, bool first, bool timed_out) {
  if (!opened) {
    if (first) {
      // Only a first attempt shows an error; later failures just keep the reconnecting status, so
      // repeated attempts do not pile up errors.
      emit_error(events, timed_out ? std::string(kCouldNotReach) : opened.error());
    } else {
      emit_status(events, "Reconnecting\u2026");
    }
    return false;
  }
  (void)opened->send(register_message(config));
  client.emplace(std::move(*opened));
  emit_status(events, "Getting your address\u2026");
  return true;
}

boost::asio::awaitable<bool> ServiceLink::open(async::Runtime& runtime, const EngineConfig& config,
                                               const async::Sender<CoreEvent>& events, std::uint64_t generation,
                                               bool first) {
  // Set before the first suspension, so leftovers of the earlier connection stop matching while
  // the attempt is still running.
  connection = generation;
  auto incoming = stamping_sender(runtime, generation);
  client.reset();
  emit_status(events, first ? "Connecting\u2026" : "Reconnecting\u2026");
  const auto deadline = config.clock->now() + kSignalingOpenLimit;
  auto opened = co_await signaling::SignalingClient::connect_until(config.server_url, std::move(incoming), deadline,
                                                                   signaling::kWriteLimit, config.clock);
  // Only consulted when opening failed: a connection that succeeds right at the limit is still
  // kept.
  const bool timed_out = config.clock->now() >= deadline;
  co_return settle(config, events, std::move(opened), first, timed_out);
}

// While a session is live the attempt runs beside the loop, so the session's pictures and
// input never wait for it.
void ServiceLink::open_beside(async::Runtime& runtime, const EngineConfig& config,
                              const async::Sender<CoreEvent>& events, std::uint64_t generation) {
  reconnecting = true;
  emit_status(events, "Reconnecting\u2026");
  // Everything the task needs is captured by value, because it goes on after this call returns. It
  // leaves `client` and `connection` alone and hands its result over through the channel.
  runtime.spawn([url = config.server_url, incoming = stamping_sender(runtime, generation), generation,
                 done = background_tx, clock = config.clock]() -> boost::asio::awaitable<void> {
    const auto deadline = clock->now() + kSignalingOpenLimit;
    auto opened =
        co_await signaling::SignalingClient::connect_until(url, incoming, deadline, signaling::kWriteLimit, clock);
    const bool timed_out = clock->now() >= deadline;
    (void)done.send(BackgroundConnect{url, timed_out, std::move(opened), generation});
  });
}

void handle_connection_lost(LoopState& s) {
  s.service.lost(s.now());
  s.connecting.connection_lost(s.now());
  // Nothing is known to be online while the service cannot be reached.
  s.emit(CoreEvent::Presence{});
  // A live session may still run on its direct path, so its status is not overwritten here.
  if (!s.session) s.status("Reconnecting\u2026");
}

}  // namespace orvanel_core::engine
