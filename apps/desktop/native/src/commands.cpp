/*
 * Turns a page call into one engine command. The name is looked up in kCommands, the entry's build
 * function reads the arguments through an Args reader, and the result goes to the engine held in
 * AppState. Args carries the error: after the first failure later reads return blanks, so build
 * functions need not check each read, and handle_command looks at the error before it uses what
 * was built. default_server_url is answered ahead of the table, as it needs neither arguments nor
 * engine.
 */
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

// The kind of a value as the protocol's reader names it in its texts.
std::string_view kind_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    // Both integer forms share one name: the parser stores -3 as signed and 5 as unsigned, but the
    // page is told "integer" for either.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: break;
  }
  return "value";
}

// Reads the arguments of one call in order; the first failure is kept and the rest skipped.
class Args {
 public:
  // Keeps a view and a reference, not copies, so the name and the arguments must outlive the
  // reader. The arguments must be a JSON object, which handle_command checks first.
  Args(std::string_view command, const nlohmann::json& object) : command_(command), object_(object) {}

  // The empty text returned on failure is a filler; the failure itself shows in error(). An empty
  // text sent by the page is accepted as it is.
  std::string text(std::string_view key) {
    const nlohmann::json* v = present(key, true);
    if (v == nullptr) return {};
    if (!v->is_string()) {
      wrong_type(key, *v, "a string");
      return {};
    }
    return v->get<std::string>();
  }

  std::optional<std::string> optional_text(std::string_view key) {
    const nlohmann::json* v = present(key, false);
    // A missing key and an explicit null both mean no value, while "" is kept as an empty text.
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      wrong_type(key, *v, "a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  bool flag(std::string_view key) {
    const nlohmann::json* v = present(key, true);
    if (v == nullptr) return false;
    if (!v->is_boolean()) {
      wrong_type(key, *v, "a boolean");
      return false;
    }
    return v->get<bool>();
  }

  // An input event is the protocol's own record, read by the protocol's reader (which reads
  // JSON text): only this argument is handed over as text.
  std::optional<InputEvent> input_event(std::string_view key) {
    const nlohmann::json* v = present(key, true);
    if (v == nullptr) return std::nullopt;
    // By default dump throws on invalid UTF-8; the replace handler writes U+FFFD for such bytes,
    // so the reader still gets valid text.
    auto parsed = json::parse(v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!parsed) {
      refuse(prefix(key) + parsed.error());
      return std::nullopt;
    }
    auto ev = InputEvent::from_json(*parsed, json::Path{});
    if (!ev) {
      refuse(prefix(key) + ev.error());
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
  const nlohmann::json* present(std::string_view key, bool required) {
    // Once an error is kept no further key is looked at, so when id and password are both wrong
    // only id is told.
    if (error_) return nullptr;
    const auto it = object_.find(key);
    if (it == object_.end()) {
      if (required)
        refuse(prefix(key) + "command " + std::string(command_) + " missing required key " + std::string(key));
      return nullptr;
    }
    return &*it;
  }

  // With id = 5 the prefix is followed by "invalid type: integer, expected a string". The value's
  // kind is told but not the value, which may be a password.
  void wrong_type(std::string_view key, const nlohmann::json& v, std::string_view expected) {
    refuse(prefix(key) + "invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(expected));
  }

  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }

  std::string_view command_;
  const nlohmann::json& object_;
  std::optional<std::string> error_;
};

// One command the engine carries out: its name and how its arguments become the engine's
// command (none when the arguments are refused, the reason kept in Args).
struct Command {
  std::string_view name;
  std::optional<EngineCommand> (*build)(Args&);
};

// Lambdas without captures convert to plain function pointers, which lets the table be constexpr.
// Both handle_command overloads search it, so an added entry is found by both.
constexpr Command kCommands[] = {
    {"connect_to",
     [](Args& a) -> std::optional<EngineCommand> {
       // id is read first, in a statement of its own, because the order of the reads decides which
       // fault is told.
       auto id = a.text("id");
       auto password = a.optional_text("password");
       return EngineCommand{EngineCommand::Connect{std::move(id), std::move(password)}};
     }},
    {"cancel_connect",
     [](Args&) -> std::optional<EngineCommand> { return EngineCommand{EngineCommand::CancelConnect{}}; }},
    {"accept_session",
     [](Args& a) -> std::optional<EngineCommand> {
       return EngineCommand{EngineCommand::AcceptSession{a.text("sessionId")}};
     }},
    {"deny_session",
     [](Args& a) -> std::optional<EngineCommand> {
       return EngineCommand{EngineCommand::DenySession{a.text("sessionId")}};
     }},
    {"disconnect", [](Args&) -> std::optional<EngineCommand> { return EngineCommand{EngineCommand::Disconnect{}}; }},
    {"send_input",
     [](Args& a) -> std::optional<EngineCommand> {
       auto ev = a.input_event("event");
       if (!ev) return std::nullopt;
       // The limit counts bytes, not characters: 1 << 20 = 1048576 bytes pass and one more is
       // refused. The refusal goes to the page without the "invalid args" prefix.
       if (const auto* set = std::get_if<InputEvent::ClipboardSet>(&ev->value);
           set && set->text.size() > kMaxClipboardText) {
         a.refuse(kClipboardTooLarge);
         return std::nullopt;
       }
       return EngineCommand{EngineCommand::SendInput{std::move(*ev)}};
     }},
    {"set_unattended",
     [](Args& a) -> std::optional<EngineCommand> {
       bool enabled = a.flag("enabled");
       auto password = a.optional_text("password");
       return EngineCommand{EngineCommand::SetUnattended{enabled, std::move(password)}};
     }},
    {"remove_recent",
     [](Args& a) -> std::optional<EngineCommand> { return EngineCommand{EngineCommand::RemoveRecent{a.text("id")}}; }},
    {"set_server_url",
     [](Args& a) -> std::optional<EngineCommand> { return EngineCommand{EngineCommand::SetServerUrl{a.text("url")}}; }},
};

// Compares whole names, case included. The result points into the static table and stays valid;
// null means the name has no entry.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

// The checks run in a fixed order: name, shape of the arguments, their values, then the state. A
// bad argument is therefore told even when no state is managed, and the engine gets nothing unless
// all of them pass.
webview::Reply handle_command(const std::string& name, const nlohmann::json& args, const AppState* state) {
  if (name == "default_server_url") {
    json::Writer w;
    w.string(default_server_url());
    return webview::Reply::value(std::move(w).take());
  }
  const Command* command = find_command(name);
  if (command == nullptr) return webview::Reply::not_handled();
  if (!args.is_object()) return webview::Reply::error("invalid args for command `" + name + "`: expected an object");

  Args a(name, args);
  std::optional<EngineCommand> built = command->build(a);
  // Must come before built is used: after a failed read most build functions still return a
  // command, filled with blanks.
  if (a.error()) return webview::Reply::error(*a.error());
  if (state == nullptr) return webview::Reply::error("state not managed for command `" + name + "`");
  if (built) state->engine.send(std::move(*built));
  return webview::Reply::null();
}

webview::Reply handle_command(webview::Invocation& call) {
  const std::string& name = call.command();
  // default_server_url takes this path too, as it is not in the table, and is answered without
  // looking up the state.
  if (find_command(name) == nullptr) return handle_command(name, call.args(), nullptr);
  // A temporary returned by state() lives until the end of this full expression, so the raw
  // pointer holds for the whole call.
  return handle_command(name, call.args(), call.state<AppState>().get());
}

}  // namespace orvanel_desktop_lib
