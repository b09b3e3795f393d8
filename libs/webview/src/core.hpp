#pragma once
// The shared state of one running application. Fields marked "main thread" are touched only by
// the GTK thread; the rest is guarded or immutable after start.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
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
  unsigned page_generation = 0;  // counts the page's processes that ended
  std::optional<std::chrono::steady_clock::time_point> last_page_end;  // when the page was last reloaded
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

// Keys and clicks reach the page in the order the user made them (input_order.hpp).
void install_input_order(WebKitWebView* view);

// Before the first web view: the environment the page's process starts with.
void choose_rendering_path();
// The rendering settings of the view.
void configure_rendering(WebKitSettings* settings);
// Reload or failure text when the page's process ends.
void install_recovery(const std::shared_ptr<Core>& core);
// The text shown in place of the page when its process ended twice within a minute.
std::string page_failed_text(std::string_view product);

// Main thread: reads the text a paste would give and answers `reply` with it (null: no text).
void read_clipboard_text(WebKitScriptMessageReply* reply, JSCContext* context);

// A built-in command ("plugin:...") already granted; NotHandled when there is no such command.
Reply run_builtin(const std::shared_ptr<Core>& core, const std::string& command, const nlohmann::json& args);

// The injected bridge script: defines window.<global>, posting to the message handler `handler`.
std::string bridge_script(std::string_view global, std::string_view handler);
inline constexpr const char* kMessageHandler = "webviewBridge";

}  // namespace webview::detail
