#include "orvanel_desktop_lib/commands.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "orvanel_desktop_lib/environment.hpp"
#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"
#include "orvanel_protocol/messages/input_event.hpp"

namespace orvanel_desktop_lib {

namespace {

namespace json = orvanel_protocol::json;
using orvanel_core::engine::EngineCommand;
using orvanel_protocol::messages::InputEvent;

// The most clipboard text a session carries, in bytes of UTF-8 (the engine's limit too).
constexpr std::size_t kMaxClipboardText = std::size_t{1} << 20;
constexpr std::string_view kClipboardTooLarge = "The clipboard is too large to send (over 1 MiB).";

// Reads the arguments of one call in order; the first failure is kept and the rest skipped.
class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  std::string text(std::string_view key) {
    std::string out;
    if (const auto v = present(key, true)) check(key, json::read(*v, out, json::Path{}));
    return out;
  }

  std::optional<std::string> optional_text(std::string_view key) {
    std::optional<std::string> out;
    if (const auto v = present(key, false)) check(key, json::read(*v, out, json::Path{}));
    return out;
  }

  bool flag(std::string_view key) {
    bool out = false;
    if (const auto v = present(key, true)) check(key, json::read(*v, out, json::Path{}));
    return out;
  }

  std::optional<InputEvent> input_event(std::string_view key) {
    if (!present(key, true)) return std::nullopt;
    auto ev = InputEvent::from_command(object_);
    if (!ev) {
      if (!error_) error_ = ev.error();
      return std::nullopt;
    }
    return std::move(ev).value();
  }

  const std::optional<std::string>& error() const { return error_; }
  // Refuses the call with `message` as it stands (unless an error is already kept).
  void refuse(std::string_view message) {
    if (!error_) error_ = std::string(message);
  }

 private:
  std::optional<json::Value> present(std::string_view key, bool required) {
    if (error_) return std::nullopt;
    std::optional<json::Value> v = object_.find(key);
    if (!v && required) {
      error_ = prefix(key) + "command " + std::string(command_) + " missing required key " + std::string(key);
    }
    return v;
  }

  void check(std::string_view key, const orvanel::Status& st) {
    if (!st && !error_) error_ = prefix(key) + st.error();
  }

  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  std::string_view command_;
  const json::Value& object_;
  std::optional<std::string> error_;
};

std::optional<EngineCommand> build(std::string_view name, Args& a) {
  if (name == "connect_to") {
    auto id = a.text("id");
    auto password = a.optional_text("password");
    return EngineCommand{EngineCommand::Connect{std::move(id), std::move(password)}};
  }
  if (name == "cancel_connect") return EngineCommand{EngineCommand::CancelConnect{}};
  if (name == "accept_session") return EngineCommand{EngineCommand::AcceptSession{a.text("sessionId")}};
  if (name == "deny_session") return EngineCommand{EngineCommand::DenySession{a.text("sessionId")}};
  if (name == "disconnect") return EngineCommand{EngineCommand::Disconnect{}};
  if (name == "send_input") {
    auto ev = a.input_event("event");
    if (!ev) return std::nullopt;
    if (const auto* set = std::get_if<InputEvent::ClipboardSet>(&ev->value); set && set->text.size() > kMaxClipboardText) {
      a.refuse(kClipboardTooLarge);
      return std::nullopt;
    }
    return EngineCommand{EngineCommand::SendInput{std::move(*ev)}};
  }
  if (name == "set_unattended") {
    bool enabled = a.flag("enabled");
    auto password = a.optional_text("password");
    return EngineCommand{EngineCommand::SetUnattended{enabled, std::move(password)}};
  }
  if (name == "remove_recent") return EngineCommand{EngineCommand::RemoveRecent{a.text("id")}};
  if (name == "set_server_url") return EngineCommand{EngineCommand::SetServerUrl{a.text("url")}};
  return std::nullopt;
}

bool is_command(std::string_view name) {
  static constexpr std::string_view names[] = {"connect_to",   "cancel_connect", "accept_session", "deny_session",
                                               "disconnect",   "send_input",     "set_unattended", "remove_recent",
                                               "set_server_url"};
  for (std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

webview::Reply handle_command(const std::string& name, const std::string& args_json, const AppState* state) {
  if (name == "default_server_url") {
    json::Writer w;
    w.string(default_server_url());
    return webview::Reply::value(std::move(w).take());
  }
  if (!is_command(name)) return webview::Reply::not_handled();

  auto parsed = json::parse(args_json);
  if (!parsed || !parsed->is_object()) {
    return webview::Reply::error("invalid args for command `" + name + "`: expected an object");
  }
  Args args(name, *parsed);
  std::optional<EngineCommand> command = build(name, args);
  if (args.error()) return webview::Reply::error(*args.error());
  if (state == nullptr) return webview::Reply::error("state not managed for command `" + name + "`");
  if (command) state->engine.send(std::move(*command));
  return webview::Reply::null();
}

webview::Reply handle_command(webview::Invocation& call) {
  const std::string& name = call.command();
  if (name == "default_server_url" || !is_command(name)) return handle_command(name, "{}", nullptr);
  std::shared_ptr<AppState> state = call.state<AppState>();
  return handle_command(name, call.args().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                        state.get());
}

}  // namespace orvanel_desktop_lib
