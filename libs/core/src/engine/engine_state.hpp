#pragma once
// Everything the engine loop owns, in parts: a handler that needs a few of them is given those
// alone, the loop's own dispatchers the whole. Nothing but the loop's task touches it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/async/select.hpp"
#include "consent_prompts.hpp"
#include "orvanel_core/engine/core_event.hpp"
#include "orvanel_core/engine/engine_config.hpp"
#include "host_capture.hpp"
#include "live_media.hpp"
#include "live_session.hpp"
#include "pending_connect.hpp"
#include "seen_requests.hpp"
#include "service_link.hpp"
#include "viewer_decoders.hpp"
#include "orvanel_core/platform/display_backend.hpp"
#include "orvanel_core/recents/recents_store.hpp"
#include "orvanel_core/rtc/rtc_event.hpp"

namespace orvanel_core::engine {

struct LoopState {
  LoopState(async::Runtime& rt, EngineConfig cfg, async::Sender<CoreEvent> ev)
      : runtime(&rt), config(std::move(cfg)), events(std::move(ev)) {}

  async::Runtime* runtime;  // runs the host capture tasks
  EngineConfig config;
  async::Sender<CoreEvent> events;
  recents::RecentsStore recents;
  platform::DisplayBackend backend = platform::DisplayBackend::Unknown;

  ServiceLink service;
  async::Sender<rtc::RtcEvent> rtc_tx;             // each peer session gets a stamping copy
  async::Sender<HostEncoded> frames_tx;            // each capture task gets a stamping copy

  // Items that cross tasks carry the generation of what made them; the loop acts only on
  // those of the live connection (service.connection) and the live session.
  std::uint64_t last_generation = 0;  // the last generation handed out, to either kind

  async::Sender<ClipboardText> clipboard_tx;       // each clipboard read gets a copy
  // A clipboard read is under way (its answer serves every request made meanwhile).
  std::shared_ptr<std::atomic<bool>> clipboard_busy = std::make_shared<std::atomic<bool>>(false);

  PendingConnect connecting;               // forgotten with connecting.forget()
  std::vector<std::string> host_accepts;   // ids this computer accepted as host, not yet started
  ConsentPrompts prompts;                  // requests shown to the user, or waiting to be
  SeenRequests seen_requests;              // the ids of every incoming request, the newest few
  // Ended by drop_session (end_session when the page is told), its task and deadlines with it.
  std::optional<LiveSession> session;
  // The last session this side ended because its peer fell silent: the service's peer_left
  // for it, which a side that was away finds waiting, ends nothing more.
  std::string lost_session_id;
  // The capture tasks' parts, kept from one hosted session for the next.
  std::shared_ptr<CaptureShelf> capture_shelf = std::make_shared<CaptureShelf>();
  ViewerDecoders decoders;  // kept from one viewed session for the next
  // Closed (or given a value) once the process's DTLS certificate is made; the first
  // registration waits for it, so that no session ever waits for the key.
  std::optional<async::Receiver<bool>> certificate_ready;

  std::optional<async::Instant> presence_deadline;
  // The service refused a presence query: none is sent before this instant.
  std::optional<async::Instant> presence_held_until;

  // The engine's time, which its deadlines count in.
  async::Instant now() const { return config.clock->now(); }
  void status(std::string text) const { (void)events.send(CoreEvent{CoreEvent::Status{std::move(text)}}); }
  template <class E>
  void emit(E e) const {
    (void)events.send(CoreEvent{std::move(e)});
  }
};

}  // namespace orvanel_core::engine
