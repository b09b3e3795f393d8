#include "run_engine.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <memory>

#include "commands.hpp"
#include "consent.hpp"
#include "engine_state.hpp"
#include "live_media.hpp"
#include "peer_watch.hpp"
#include "server_messages.hpp"
#include "service_requests.hpp"
#include "session_end.hpp"
#include "friendly_error.hpp"
#include "orvanel_core/install_id/install_id.hpp"
#include "orvanel_core/log/log.hpp"
#include "orvanel_core/rtc/warm_up.hpp"
#include "orvanel_core/stores/data_dir.hpp"
#include "orvanel_core/unattended/unattended_store.hpp"

namespace orvanel_core::engine {

namespace {

using std::chrono::seconds;
using platform::DisplayBackend;
namespace sig = signaling;
constexpr const char* kModule = "orvanel_core::engine";

void log_failure(const char* source, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    ORVANEL_ERROR(kModule, "{} handler failed: {}", source, e.what());
  } catch (...) {
    ORVANEL_ERROR(kModule, "{} handler failed: unknown exception", source);
  }
}

// Runs one branch's handler; what it throws is logged with its source and the loop goes on.
// Only the cancellation of the engine's own task is passed on.
boost::asio::awaitable<void> guarded(const char* source, boost::asio::awaitable<void> work) {
  std::exception_ptr failure;
  try {
    co_await std::move(work);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) std::rethrow_exception(failure);
  log_failure(source, failure);
}

template <class F>
void guarded_call(const char* source, F f) {
  try {
    f();
  } catch (...) {
    log_failure(source, std::current_exception());
  }
}

void start_up(LoopState& s) {
  s.backend = DisplayBackend::detect();
  // GStreamer's registry, the DTLS certificate, the plugins of a session and (on X11) the
  // capture task's parts are made ready on workers while the loop starts, so the first session
  // waits for none of them (or, when it comes at once, only for what is still under way). The
  // last of them to finish says so in the log.
  const bool warm_capture = s.backend == DisplayBackend::X11;
  auto pending = std::make_shared<std::atomic<int>>(warm_capture ? 4 : 2);
  auto finished = [pending] {
    if (pending->fetch_sub(1) == 1) ORVANEL_INFO(kModule, "start-up work done");
  };
  auto [certificate_tx, certificate_rx] = async::make_channel<bool>();
  s.certificate_ready = std::move(certificate_rx);
  s.runtime->spawn([finished, made = std::move(certificate_tx)]() mutable -> boost::asio::awaitable<void> {
    rtc::prepare_certificate();
    (void)made.send(true);
    made.reset();
    finished();
    co_return;
  });
  s.runtime->spawn([finished]() -> boost::asio::awaitable<void> {
    rtc::load_plugins();
    finished();
    co_return;
  });
  if (warm_capture) {
    s.runtime->spawn([finished, shelf = s.capture_shelf]() -> boost::asio::awaitable<void> {
      shelf->warm_up();
      finished();
      co_return;
    });
    // A decoder for the first viewed session, at the size a 16:9 host sends by default.
    s.runtime->spawn([finished, warm = s.decoders.warm]() -> boost::asio::awaitable<void> {
      const auto medium = capture_settings(orvanel_protocol::messages::QualityPreset::Medium);
      if (auto decoder = decode::H264Decoder::create_warm(medium.max_width, medium.max_width / 16 * 9)) {
        std::lock_guard lock(warm->mutex);
        warm->decoder = std::move(*decoder);
      }
      finished();
      co_return;
    });
  }
  if (s.config.data_dir) {
    if (auto owned = stores::claim_data_dir(*s.config.data_dir); !owned) {
      ORVANEL_WARN(kModule, "data directory not used: {}", owned.error());
      s.emit(CoreEvent::Error{"Settings and recent connections are not saved: the data folder " +
                              s.config.data_dir->string() + " belongs to another user or cannot be used."});
      s.config.data_dir.reset();
    }
  }
  if (s.config.data_dir) {
    s.config.unattended = unattended::UnattendedStore::load(*s.config.data_dir);
    s.config.install_id = install_id::load_or_create(*s.config.data_dir);
  }
  s.emit(CoreEvent::Unattended{s.config.unattended.enabled, s.config.unattended.has_password()});
  s.recents = recents::RecentsStore::load(s.config.data_dir);
  emit_recents(s.events, s.recents);
  if (s.backend != DisplayBackend::X11) {
    auto warning = s.backend.warning();
    s.emit(CoreEvent::DisplayWarning{
        warning ? *warning : std::string("Could not detect a supported display server. Hosting may fail.")});
  }
}

// Due only while the session negotiates its path.
void relay_fallback(LoopState& s) {
  if (s.session) go_relayed(*s.session, s.service, s.events, RelayedBy::ThisSide);
}

void connect_expired(LoopState& s) {
  const bool was_queued = s.connecting.queued.has_value();
  // Sent on a connection that died, and no new one came in time.
  const bool unsent_again = was_queued && s.connecting.queued->again;
  // The last request sent (the one this limit is of) heard nothing back at all, not even a pong
  // to the pings meanwhile: the connection is dead without a close (the network vanished), so
  // nobody was ever asked.
  const auto& sent = s.connecting.sent;
  const bool service_silent =
      !was_queued && !sent.empty() && !s.service.heard_after(sent.back().connection, sent.back().sent_at);
  s.connecting.forget();
  s.emit(CoreEvent::Error{unsent_again || service_silent ? std::string(kCouldNotReach)
                          : was_queued
                              ? "This computer did not finish connecting in time. Check your internet and try again."
                              : "The other computer did not accept in time. They may be away, or they declined the "
                                "session."});
}

// The handlers of the loop's branches. No co_await stands inside an if condition: GCC 12
// miscompiles that.
boost::asio::awaitable<void> on_command(LoopState& s, bool& running, std::optional<EngineCommand> c) {
  if (!c) {
    running = false;
    co_return;
  }
  running = co_await handle_command(s, std::move(*c));
}

boost::asio::awaitable<void> on_incoming(LoopState& s, bool& running, std::optional<sig::Incoming> item) {
  if (!item) {
    running = false;
    co_return;
  }
  if (item->connection != s.service.connection) co_return;  // left over from an earlier connection
  if (auto* m = std::get_if<sig::Incoming::Message>(&item->value)) {
    // A side that comes back from a silence (its process stopped, its network gone) learns
    // first whether its session outlived it, before anything the service says about it.
    (void)co_await end_if_peer_gone(s);
    co_await handle_server_msg(std::move(m->message), s);
  } else if (auto* b = std::get_if<sig::Incoming::Binary>(&item->value)) {
    co_await handle_relay_frame(s, std::move(b->bytes));
  } else {
    handle_connection_lost(s);
  }
}

boost::asio::awaitable<void> on_rtc_event(LoopState& s, std::optional<rtc::RtcEvent> e) {
  if (e) co_await handle_rtc_event(s, std::move(*e));
}

boost::asio::awaitable<void> on_host_frame(LoopState& s, std::optional<HostEncoded> f) {
  if (f) co_await handle_host_frame(s.session, s.service, std::move(*f));
}

}  // namespace

void start_background_reconnect(LoopState& s) {
  s.service.open_beside(*s.runtime, s.config, s.events, ++s.last_generation);
}

boost::asio::awaitable<bool> open_service(LoopState& s, bool first) {
  s.host_accepts.clear();  // ids of an earlier connection mean nothing on a new one
  drop_prompts(s.prompts, s.events);
  const bool connected = co_await s.service.open(*s.runtime, s.config, s.events, ++s.last_generation, first);
  co_return connected;
}

namespace {

boost::asio::awaitable<void> reconnect(LoopState& s) {
  s.service.reconnect_deadline.reset();
  if (s.service.connected() || s.service.reconnecting) co_return;
  if (s.session) {
    start_background_reconnect(s);
    co_return;
  }
  const bool connected = co_await open_service(s, false);
  if (!connected) s.service.reconnect_deadline = s.now() + seconds(5);
}

void on_background_connect(LoopState& s, std::optional<BackgroundConnect> done) {
  if (!done) return;
  ServiceLink& link = s.service;
  link.reconnecting = false;
  if (done->url != s.config.server_url || link.connected()) {
    // Made for a URL replaced meanwhile, or a connection exists already: this one is dropped
    // (and closes); the retry rhythm goes on where nothing else keeps it.
    if (!link.connected() && !link.reconnect_deadline) link.reconnect_deadline = s.now() + seconds(1);
    return;
  }
  if (done->opened) {
    // From here on the loop takes this connection's items and no earlier one's.
    link.connection = done->connection;
    s.host_accepts.clear();
    drop_prompts(s.prompts, s.events);
  }
  if (!link.settle(s.config, s.events, std::move(done->opened), false, done->timed_out))
    link.reconnect_deadline = s.now() + seconds(5);
}

boost::asio::awaitable<void> on_clipboard_text(LoopState& s, std::optional<ClipboardText> text) {
  if (text) co_await handle_clipboard_text(s.session, s.service, std::move(*text));
}

void presence_due(LoopState& s) {
  s.presence_deadline = s.now() + seconds(4);
  if (!s.session && s.service.registered) ask_presence(s);
}

// This computer takes its address only once its DTLS certificate is made (a 2048-bit RSA key,
// which takes a random 0.1-1 s), or after kCertificateWait at most: a session asked for at
// once would otherwise wait for the rest of the key before its offer or answer.
constexpr auto kCertificateWait = std::chrono::seconds(2);

boost::asio::awaitable<void> wait_for_certificate(LoopState& s) {
  if (!s.certificate_ready) co_return;
  const auto until = s.now() + kCertificateWait;
  co_await async::select(async::on(*s.certificate_ready, [](std::optional<bool>) {}), async::at(*s.config.clock, until, [] {}));
  s.certificate_ready.reset();
}

boost::asio::awaitable<void> first_connect(LoopState& s) {
  co_await wait_for_certificate(s);
  const bool connected = co_await open_service(s, true);
  if (!connected) s.service.reconnect_deadline = s.now() + seconds(3);
}

boost::asio::awaitable<void> loop(LoopState& s, async::Receiver<EngineCommand>& commands) {
  auto [incoming_tx, incoming_rx] = async::make_channel<sig::Incoming>();
  auto [rtc_tx, rtc_rx] = async::make_channel<rtc::RtcEvent>();
  auto [frames_tx, frames_rx] = async::make_channel<HostEncoded>();
  auto [background_tx, background_rx] = async::make_channel<BackgroundConnect>();
  s.service.background_tx = std::move(background_tx);
  auto [clipboard_tx, clipboard_rx] = async::make_channel<ClipboardText>();
  s.clipboard_tx = std::move(clipboard_tx);
  s.service.incoming_tx = std::move(incoming_tx);
  s.rtc_tx = std::move(rtc_tx);
  s.frames_tx = std::move(frames_tx);
  s.presence_deadline = s.now() + seconds(2);
  co_await guarded("start-up connect", first_connect(s));

  bool running = true;
  while (running) {
    co_await async::select(
        async::on(commands,
                  [&](std::optional<EngineCommand> c) {
                    return guarded("command", on_command(s, running, std::move(c)));
                  }),
        async::on(incoming_rx,
                  [&](std::optional<sig::Incoming> item) {
                    if (item) s.service.incoming_bytes->fetch_sub(incoming_size(*item));
                    return guarded("service message", on_incoming(s, running, std::move(item)));
                  }),
        async::on(rtc_rx,
                  [&](std::optional<rtc::RtcEvent> e) { return guarded("peer event", on_rtc_event(s, std::move(e))); }),
        async::on(frames_rx,
                  [&](std::optional<HostEncoded> f) { return guarded("host frame", on_host_frame(s, std::move(f))); }),
        async::at(*s.config.clock, s.session ? s.session->path.relay_deadline() : std::nullopt,
                  [&] { guarded_call("relay fallback", [&s] { relay_fallback(s); }); }),
        async::at(*s.config.clock, s.session ? s.session->lost_deadline : std::nullopt,
                  [&] { return guarded("lost session", end_session(s, kConnectionLost)); }),
        async::at(*s.config.clock, s.session ? s.session->keepalive_deadline : std::nullopt,
                  [&] { return guarded("keep-alive", keepalive_due(s)); }),
        async::at(*s.config.clock, s.service.reconnect_deadline, [&] { return guarded("reconnect", reconnect(s)); }),
        async::at(*s.config.clock, s.presence_deadline, [&] { guarded_call("presence", [&s] { presence_due(s); }); }),
        async::at(*s.config.clock, s.connecting.deadline, [&] { guarded_call("connect deadline", [&s] { connect_expired(s); }); }),
        async::at(*s.config.clock, s.prompts.next_expiry(),
                  [&] { guarded_call("request expiry", [&s] { expire_prompts(s); }); }),
        async::on(background_rx,
                  [&](std::optional<BackgroundConnect> done) {
                    guarded_call("background reconnect", [&] { on_background_connect(s, std::move(done)); });
                  }),
        async::on(clipboard_rx, [&](std::optional<ClipboardText> text) {
          return guarded("clipboard text", on_clipboard_text(s, std::move(text)));
        }));
  }
  co_await drop_session(s);
}

}  // namespace

boost::asio::awaitable<orvanel::Status> run_engine(async::Runtime& runtime, EngineConfig config,
                                                   async::Sender<CoreEvent> events,
                                                   async::Receiver<EngineCommand> commands) {
  LoopState s(runtime, std::move(config), std::move(events));
  guarded_call("start-up", [&s] { start_up(s); });
  co_await loop(s, commands);
  co_return orvanel::Status{};
}

}  // namespace orvanel_core::engine
