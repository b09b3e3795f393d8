// The framework's own commands the page can be granted: event listening and window operations.

#include <nlohmann/json.hpp>

#include "core.hpp"

namespace webview::detail {

namespace {

// A missing key and a value of another type both give nullopt, so callers report them with the
// same error.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Gives, for example: invalid args `value` for command `plugin:window|set_fullscreen`: expected a
// boolean.
Reply bad_arg(const std::string& cmd, const char* key, const char* expected) {
  return Reply::error("invalid args `" + std::string(key) + "` for command `" + cmd + "`: expected " + expected);
}

GtkWindow* window_of(const std::shared_ptr<Core>& core) { return GTK_WINDOW(core->window); }

}  // namespace

// Main thread only, as it calls GTK directly. dispatch() has already checked the origin and the
// grant; nothing here checks them again.
Reply run_builtin(const std::shared_ptr<Core>& core, const std::string& cmd, const nlohmann::json& args) {
  // Event commands come before the window test because they need only the queue and work without a
  // window.
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    auto event = string_arg(args, "event");
    if (!event) return bad_arg(cmd, "event", "a string");
    if (cmd == "plugin:event|listen") {
      core->events.listen(*event);
      wake(core);  // events kept for this name go out now
    } else {
      // Marks the name closed rather than forgetting it: later events for it are dropped, not
      // held.
      core->events.unlisten(*event);
    }
    return Reply::null();
  }
  if (core->window == nullptr) return Reply::error("the window is gone");
  GtkWindow* w = window_of(core);
  if (cmd == "plugin:window|unminimize") {
    gtk_window_deiconify(w);
  } else if (cmd == "plugin:window|show") {
    gtk_widget_show(core->window);
  } else if (cmd == "plugin:window|set_focus") {
    gtk_window_present(w);
  } else if (cmd == "plugin:window|request_user_attention") {
    auto it = args.find("value");
    // A missing value counts as null, and both clear the hint.
    if (it == args.end() || it->is_null()) {
      gtk_window_set_urgency_hint(w, FALSE);
    } else if (it->is_string() && (*it == "critical" || *it == "informational")) {
      gtk_window_set_urgency_hint(w, TRUE);
    } else {
      return bad_arg(cmd, "value", "\"critical\", \"informational\" or null");
    }
  } else if (cmd == "plugin:window|is_fullscreen") {
    // Answers from the stored flag. set_fullscreen below only sends a request, so a query right
    // after it can still give the old state.
    return Reply::value(core->fullscreen ? "true" : "false");
  } else if (cmd == "plugin:window|set_fullscreen") {
    auto it = args.find("value");
    // Unlike the attention request, a missing or null value is an error here.
    if (it == args.end() || !it->is_boolean()) return bad_arg(cmd, "value", "a boolean");
    if (it->get<bool>()) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
  } else {
    // dispatch() turns this into its "not found" error.
    return Reply::not_handled();
  }
  return Reply::null();
}

}  // namespace webview::detail
