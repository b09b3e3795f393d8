#pragma once
// One native window with a web view, over GTK 3 + WebKitGTK 4.1.
//
//   webview::Builder b;
//   b.setup([](webview::AppHandle& app) { app.manage(std::make_shared<State>()); ... });
//   b.invoke_handler([](webview::Invocation& call) -> webview::Reply {
//     if (call.command() == "ping") return webview::Reply::value("\"pong\"");
//     return webview::Reply::not_handled();          // "Command ping not found"
//   });
//   if (auto err = b.run(std::move(context))) { ... }  // returns when the window is closed
//
// All GTK and WebKit work happens on the thread that calls run(). AppHandle::emit may be called
// from any thread. The page reaches native code through the injected window.__orvanel bridge
// (apps/desktop/native/BRIDGE.md describes it from the page's side).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "webview/context.hpp"

namespace webview {

namespace detail {
struct Core;
}

// The outcome of one application command.
struct Reply {
  enum class Kind { NotHandled, Value, Error, Later /* the framework's own, answered later */ };
  Kind kind = Kind::NotHandled;
  std::string text;  // Value: one JSON text; Error: the refusal text

  static Reply not_handled() { return {}; }
  static Reply value(std::string json) { return {Kind::Value, std::move(json)}; }
  static Reply null() { return {Kind::Value, "null"}; }
  static Reply error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// How an emitted event is kept for the page.
struct EmitOptions {
  // Replaces a pending event with the same key that has not yet been handed to the page.
  std::string coalesce_key;
  // The page's current state of this key: the latest such event handed to the page is given
  // again to a document loaded after the first (a reload after the page's process ended).
  std::string state_key;
  // State keys this event ends (their kept events are dropped once this one is handed over).
  std::vector<std::string> clears;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // Any thread. Queues `json` (one valid JSON text, checked) as the payload of `event` for the
  // page. A non-empty coalesce_key replaces a pending event with the same key that has not yet
  // been handed to the page. False when the payload is not valid JSON (nothing is queued).
  bool emit(std::string_view event, std::string json, std::string coalesce_key = {}) const;

  // Any thread. Queues `json` as emit does, without reading it again: the caller vouches that a
  // JSON writer produced it (the text goes into the page's script as it stands).
  void emit_written(std::string_view event, std::string json, EmitOptions options = {}) const;

  // The per-user data directory for the context's identifier (see data_dir.hpp).
  std::optional<std::filesystem::path> app_data_dir() const;

  // Runs `task` detached on the framework's runtime (a thread of its own; may block).
  void spawn(std::function<void()> task) const;

  // Main thread, from the setup hook: registers managed state, handed to every command.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_erased(typeid(T), std::shared_ptr<void>(std::move(value)));
  }

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<detail::Core> core_;
};

// One page call of an application command.
class Invocation {
 public:
  Invocation(const std::string& command, const nlohmann::json& args, AppHandle app,
             std::function<std::shared_ptr<void>(std::type_index)> lookup)
      : command_(command), args_(args), app_(std::move(app)), lookup_(std::move(lookup)) {}

  const std::string& command() const { return command_; }
  const nlohmann::json& args() const { return args_; }  // always a JSON object
  const AppHandle& app() const { return app_; }

  // The managed state of type T, or nullptr when none was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(lookup_(typeid(T)));
  }

 private:
  const std::string& command_;
  const nlohmann::json& args_;
  AppHandle app_;
  std::function<std::shared_ptr<void>(std::type_index)> lookup_;
};

using SetupHook = std::function<void(AppHandle&)>;
using CommandHandler = std::function<Reply(Invocation&)>;

class Builder {
 public:
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Opens the window and runs the event loop until the window is closed. Returns the error
  // text when the application cannot start (no display, a bad context).
  std::optional<std::string> run(Context context);

 private:
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace webview
