#pragma once
// The shared state of one running application. Fields marked "main thread" are touched only by
// the GTK thread; the rest is guarded or immutable after start.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "event_queue.hpp"
#include "webview/app.hpp"

namespace webview::detail {

struct Core {
  Context ctx;
  SetupHook setup;
  CommandHandler handler;
  EventQueue events;

  std::mutex state_mu;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::atomic<bool> running{false};  // wake-ups after the loop ended are dropped

  // main thread
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool delivering = false;  // one batch of events in flight to the page at a time
  bool fullscreen = false;  // as last confirmed by the window system

  std::shared_ptr<void> state(std::type_index type);
};

// Schedules a delivery on the main thread (any thread).
void wake(const std::shared_ptr<Core>& core);
// Main thread: hands the next batch of events to the page unless one is in flight.
void deliver(const std::shared_ptr<Core>& core);

// Connects the page bridge (user script and message handler) to the view's content manager.
void install_bridge(const std::shared_ptr<Core>& core, WebKitUserContentManager* ucm);
// Registers the embedded-asset scheme on the web context.
void install_scheme(const std::shared_ptr<Core>& core, WebKitWebContext* web_context);
// Navigation, new-window, context-menu, permission and download policies.
void install_policies(const std::shared_ptr<Core>& core, WebKitWebContext* web_context);

// A built-in command ("plugin:...") already granted; NotHandled when there is no such command.
Reply run_builtin(const std::shared_ptr<Core>& core, const std::string& command, const nlohmann::json& args);

// The injected bridge script: defines window.<global>, posting to the message handler `handler`.
std::string bridge_script(std::string_view global, std::string_view handler);
inline constexpr const char* kMessageHandler = "webviewBridge";

}  // namespace webview::detail
