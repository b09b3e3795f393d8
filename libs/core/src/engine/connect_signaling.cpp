// Opening (or replacing) the connection to the service and registering on it, and what its loss
// leaves.

#include <unistd.h>

#include <climits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine_ops.hpp"
#include "friendly_error.hpp"
#include "orvanel_protocol/json/utf8.hpp"

namespace orvanel_core::engine {

namespace {

std::string host_name() {
  // The buffer is zeroed and one byte longer than gethostname is told, so even a cut-off name
  // stays terminated.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  // A host name is plain bytes and need not be valid UTF-8, which the registration text requires.
  return orvanel_protocol::json::repair_utf8(std::string_view(buf));
}

}  // namespace

// Gives a connection its own channel and starts a task that stamps each item with the connection's
// number before passing it to the loop's shared queue. Items of a replaced connection can thus be
// told from those of the current one.
async::Sender<signaling::Incoming> connection_sender(LoopState& s, std::uint64_t connection) {
  auto [tx, rx] = async::make_channel<signaling::Incoming>();
  s.runtime->spawn([rx = std::move(rx), out = s.incoming_tx, bytes = s.incoming_bytes,
                    connection]() mutable -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
      auto item = co_await rx.receive();
      if (!item) co_return;
      item->connection = connection;
      // Measured before the item is moved away. The bytes are counted before sending, so the total
      // never lags behind the queue, and taken back if the queue is closed.
      const std::size_t size = incoming_size(*item);
      bytes->fetch_add(size);
      if (!out.send(std::move(*item))) {
        bytes->fetch_sub(size);
        co_return;
      }
      // While the loop has this much waiting, nothing more is taken: the connection's reader
      // then stops reading, and the service's own bound for this connection applies.
      while ((out.queued() >= kMaxIncomingQueued || bytes->load() >= kMaxIncomingBytes) && !out.is_closed()) {
        // Looks again every millisecond; as_tuple turns a timer error into a value instead of an
        // exception. If the queue closes meanwhile, the wait ends and the next send stops the
        // task.
        timer.expires_after(std::chrono::milliseconds(1));
        (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      }
    }
  });
  // Needs the explicit move, as a structured binding is not moved implicitly on return.
  return std::move(tx);
}

// The new number is set before the sender is made, because the forwarding task copies it once at
// its start.
boost::asio::awaitable<bool> open_service(LoopState& s, bool first) {
  s.connection = ++s.last_generation;
  s.host_accepts.clear();  // ids of an earlier connection mean nothing on this one
  drop_prompts(s);
  auto tx = connection_sender(s, s.connection);
  const bool connected = co_await connect_signaling(s.config, s.events, s.client, std::move(tx), first);
  co_return connected;
}

orvanel_protocol::messages::ClientMessage register_message(const EngineConfig& config) {
  return orvanel_protocol::messages::ClientMessage::Register{host_name(), "linux", config.unattended.enabled,
                                                             config.install_id};
}

// Leaves the client untouched unless the connection opened. Only a first attempt reports an error,
// with a general text after a timeout; later attempts just show the reconnecting status.
// Registration is sent before the client is stored, so it precedes whatever is sent through the
// stored client.
bool settle_signaling(const EngineConfig& config, const async::Sender<CoreEvent>& events,
                      std::optional<signaling::SignalingClient>& client,
                      orvanel::Result<signaling::SignalingClient> opened, bool first, bool timed_out) {
  const auto status = [&](const char* text) { (void)events.send(CoreEvent{CoreEvent::Status{text}}); };
  if (!opened) {
    if (first) {
      emit_error(events, timed_out ? std::string(kCouldNotReach) : opened.error());
    } else {
      status("Reconnecting\u2026");
    }
    return false;
  }
  (void)opened->send(register_message(config));
  client.emplace(std::move(*opened));
  status("Getting your address\u2026");
  return true;
}

boost::asio::awaitable<bool> connect_signaling(const EngineConfig& config, const async::Sender<CoreEvent>& events,
                                               std::optional<signaling::SignalingClient>& client,
                                               async::Sender<signaling::Incoming> incoming_tx, bool first) {
  // The old connection goes first, so the client is empty during the wait and stays empty if
  // opening fails.
  client.reset();
  (void)events.send(CoreEvent{CoreEvent::Status{first ? "Connecting\u2026" : "Reconnecting\u2026"}});
  const auto deadline = config.clock->now() + kSignalingOpenLimit;
  auto opened = co_await signaling::SignalingClient::connect_until(config.server_url, std::move(incoming_tx), deadline,
                                                                   signaling::kWriteLimit, config.clock);
  // Judged by the clock, not by the kind of error, so any failure at or after the deadline counts
  // as a timeout. A late success is still accepted.
  const bool timed_out = config.clock->now() >= deadline;
  co_return settle_signaling(config, events, client, std::move(opened), first, timed_out);
}

// Clears what depended on the connection and sets a retry for one second later. A running session
// is left alone, and then no reconnecting status is shown.
void handle_connection_lost(LoopState& s) {
  s.client.reset();
  s.registered = false;
  s.connecting.connection_lost(s.now());
  // Nothing is known to be online while the service cannot be reached.
  s.emit(CoreEvent::Presence{});
  if (!s.session) s.status("Reconnecting\u2026");
  s.reconnect_deadline = s.now() + std::chrono::seconds(1);
}

}  // namespace orvanel_core::engine
