// The native end of the page bridge: page calls in, events out.

#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "core.hpp"
#include "origin.hpp"

namespace webview::detail {

namespace {

// take() stops at whichever cap is reached first. It tests the byte cap before adding an event, so
// a batch can pass 4 MiB (4u << 20 = 4194304) by its last payload.
constexpr std::size_t kBatchEvents = 1000;
constexpr std::size_t kBatchBytes = 4u << 20;

// Carries a strong reference through GLib's untyped user data, so the Core outlives the callback;
// free_ref gives it back.
struct CoreRef {
  std::shared_ptr<Core> core;
};

void free_ref(gpointer p) { delete static_cast<CoreRef*>(p); }

// Quotes and escapes a string as a JavaScript literal. Invalid UTF-8 becomes the replacement
// character; the default handler would throw, and deliver() has no catch around this.
std::string js_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Checks run from the outside in: the page's origin, then the grant for "plugin:" commands, then
// the command itself. The prefix is reserved: such a command never reaches the application's
// handler, even when no built-in has that name.
Reply dispatch(const std::shared_ptr<Core>& core, const std::string& cmd, const nlohmann::json& args) {
  const char* uri = webkit_web_view_get_uri(core->view);
  if (uri == nullptr || !is_own_origin(core->ctx.config.scheme, uri)) {
    return Reply::error("command " + cmd + " is not allowed from this origin");
  }
  if (cmd.starts_with("plugin:")) {
    const Permissions& p = core->ctx.permissions;
    // Both must hold: the permissions are for this window's label, and the full command string is
    // listed. There are no wildcards.
    const bool granted = p.window == core->ctx.config.window.label &&
                         std::find(p.allowed.begin(), p.allowed.end(), cmd) != p.allowed.end();
    if (!granted) return Reply::error("command " + cmd + " is not allowed");
    // The one built-in answered later: the clipboard's owner is asked over the display.
    if (cmd == "plugin:clipboard|read_text") return Reply{Reply::Kind::Later, {}};
    Reply r = run_builtin(core, cmd, args);
    if (r.kind == Reply::Kind::NotHandled) return Reply::error("Command " + cmd + " not found");
    return r;
  }
  if (!core->handler) return Reply::error("Command " + cmd + " not found");
  Invocation call(cmd, args, AppHandle(core), [core](std::type_index t) { return core->state(t); });
  Reply r = core->handler(call);
  if (r.kind == Reply::Kind::NotHandled) return Reply::error("Command " + cmd + " not found");
  // Later is reserved for the clipboard read, because on_message answers it by starting exactly
  // that; an application handler must finish with a value or an error.
  if (r.kind == Reply::Kind::Later) return Reply::error("invalid answer");
  return r;
}

Reply handle_message(const std::shared_ptr<Core>& core, JSCValue* value) {
  if (!jsc_value_is_string(value)) return Reply::error("invalid bridge message");
  gchar* text = jsc_value_to_string(value);
  // With exceptions turned off, bad JSON gives a discarded value, which the is_object test below
  // refuses.
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  if (!msg.is_object()) return Reply::error("invalid bridge message");
  auto cmd = msg.find("cmd");
  auto args = msg.find("args");
  // The command is checked before its arguments so that the next error can name it.
  if (cmd == msg.end() || !cmd->is_string()) return Reply::error("invalid bridge message");
  if (args == msg.end() || !args->is_object()) {
    return Reply::error("invalid args for command " + cmd->get<std::string>() + ": expected an object");
  }
  // Handlers may throw, but the caller is a C signal callback that exceptions must not cross, so
  // they become error replies here.
  try {
    return dispatch(core, cmd->get<std::string>(), *args);
  } catch (const std::exception& e) {
    return Reply::error(std::string("command failed: ") + e.what());
  } catch (...) {
    return Reply::error("command failed");
  }
}

// Answers the promise behind the page's postMessage: a value resolves it, an error message rejects
// it. For Later, read_clipboard_text takes its own references to the reply and context and answers
// after this returns.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  Reply r = handle_message(core, value);
  if (r.kind == Reply::Kind::Later) {
    read_clipboard_text(reply, jsc_value_get_context(value));
    return TRUE;
  }
  if (r.kind == Reply::Kind::Value) {
    JSCValue* answer = jsc_value_new_from_json(jsc_value_get_context(value), r.text.c_str());
    if (answer != nullptr) {
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      return TRUE;
    }
    // The handler's text did not parse as JSON, so the page gets a rejection.
    r = Reply::error("invalid answer");
  }
  webkit_script_message_reply_return_error_message(reply, r.text.c_str());
  return TRUE;
}

gboolean on_wake(gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  // Must come before deliver(). An event pushed after take() but before the flag was cleared would
  // ask for no wake-up and could sit in the queue.
  core->events.woken();
  if (core->running.load()) deliver(core);
  return G_SOURCE_REMOVE;
}

// Remembers which page process a batch was sent to, so that a late completion can be told from a
// current one.
struct Delivery {
  std::shared_ptr<Core> core;
  unsigned generation;
};

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (v != nullptr) g_object_unref(v);
  if (error != nullptr) g_error_free(error);  // the page went away; its listeners went with it
  // Example: a batch sent at generation 3 completes after the count moved to 4. It must not clear
  // `delivering`, which may now belong to a batch for the new page.
  if (d->generation == d->core->page_generation) {
    d->core->delivering = false;
    // Sends what queued up meanwhile; deliver() did nothing while this batch was in flight.
    if (d->core->running.load()) deliver(d->core);
  }
  delete d;
}

}  // namespace

// Runs on_wake on the default main context. When the calling thread already owns that context,
// GLib calls it at once, inside this call, so do not hold a lock that delivery needs.
void wake(const std::shared_ptr<Core>& core) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_wake, new CoreRef{core}, free_ref);
}

// Builds one script per batch, such as window.<global>.__dispatch([["tick",1],["done",null]]); and
// chains the next batch from on_delivered. That keeps batches in order and limits how much waits
// in the page.
void deliver(const std::shared_ptr<Core>& core) {
  if (core->delivering || core->view == nullptr) return;
  std::vector<PendingEvent> batch = core->events.take(kBatchEvents, kBatchBytes);
  if (batch.empty()) return;
  // Only a reservation: 64 for the wrapper, 8 per event for brackets, quotes and commas. Escaped
  // names may need more, and the string then grows.
  std::size_t size = 64;
  for (const auto& e : batch) size += e.name.size() + e.json.size() + 8;
  std::string script;
  script.reserve(size);
  script.append("window.").append(core->ctx.config.bridge_global).append(".__dispatch([");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) script += ',';
    // The name is quoted here, but the payload is pasted in as it is, so PendingEvent::json must
    // already be valid JSON.
    script.append("[").append(js_string(batch[i].name)).append(",").append(batch[i].json).append("]");
  }
  script.append("]);");
  core->delivering = true;
  webkit_web_view_evaluate_javascript(core->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, on_delivered, new Delivery{core, core->page_generation});
}

void install_bridge(const std::shared_ptr<Core>& core, WebKitUserContentManager* ucm) {
  const std::string source = bridge_script(core->ctx.config.bridge_global, kMessageHandler);
  // Top frame only, so embedded frames do not get the bridge object; at document start, so it
  // exists before the page's own scripts run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  // Connected before the handler name is registered, so no message can arrive without a receiver.
  // The closure owns the CoreRef and frees it on disconnect.
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), new CoreRef{core},
                        [](gpointer p, GClosure*) { free_ref(p); }, G_CONNECT_DEFAULT);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
}

}  // namespace webview::detail
