// The page's commands without a window: how each argument is read, what the engine is handed,
// and the refusal texts the page shows (the window test covers the same through the bridge).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvanel_desktop_lib/commands.hpp"

namespace orvanel_desktop_lib {
namespace {

using orvanel_core::engine::EngineCommand;
using orvanel_protocol::messages::InputEvent;

// Puts a real channel behind the engine handle but no engine at its other end, so the commands
// sent stay queued for the test to compare.
struct Engine {
  AppState state;
  orvanel_core::async::Receiver<EngineCommand> commands;

  Engine() {
    auto [tx, rx] = orvanel_core::async::make_channel<EngineCommand>();
    state.engine.commands = std::move(tx);
    commands = std::move(rx);
  }

  // Empties the queue without waiting, so a command counts only if it was sent before
  // handle_command returned.
  std::vector<EngineCommand> drain() {
    std::vector<EngineCommand> out;
    while (auto c = commands.try_receive()) out.push_back(std::move(*c));
    return out;
  }
};

// Spelled out again instead of being shared with Args, so that a change to the wording the page
// relies on makes the tests fail.
std::string prefix(std::string_view key, std::string_view cmd) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: ";
}

// Runs each row through the overload that takes the call's parts and checks both ends: the reply
// for the page and the commands queued for the engine. A refused row must queue nothing, an
// accepted one exactly one command.
TEST(PageCommands, ArgumentsAreReadStrictlyAndTheFirstFaultIsTheOneTold) {
  // A row fills one of the two optionals. The loop dereferences sent whenever refusal is empty, so
  // a row with neither would be undefined behaviour.
  struct Case {
    std::string cmd;
    nlohmann::json args;
    std::optional<std::string> refusal;  // none: accepted, `sent` handed to the engine
    std::optional<EngineCommand> sent;
  };
  // Exactly at the limit, 1048576 bytes, and accepted; the row that adds "y" is one byte over and
  // refused.
  const std::string big(std::size_t{1} << 20, 'x');
  // Nothing is converted: a number is not taken as text, nor 1 as true. In the row whose id holds
  // a zero byte the explicit length 3 matters, as the string would otherwise stop after "a".
  const std::vector<Case> cases = {
      {"connect_to", {{"id", 1.5}}, prefix("id", "connect_to") + "invalid type: floating point, expected a string", {}},
      {"connect_to",
       {{"id", nlohmann::json::array()}},
       prefix("id", "connect_to") + "invalid type: array, expected a string",
       {}},
      {"connect_to",
       {{"id", nlohmann::json::object()}},
       prefix("id", "connect_to") + "invalid type: object, expected a string",
       {}},
      {"connect_to", {{"id", true}}, prefix("id", "connect_to") + "invalid type: boolean, expected a string", {}},
      {"connect_to", {{"id", -3}}, prefix("id", "connect_to") + "invalid type: integer, expected a string", {}},
      // Both wrong: the first read is the one told.
      {"connect_to",
       {{"id", 5}, {"password", 5}},
       prefix("id", "connect_to") + "invalid type: integer, expected a string",
       {}},
      {"connect_to",
       {{"id", "1"}, {"password", false}},
       prefix("password", "connect_to") + "invalid type: boolean, expected a string",
       {}},
      {"connect_to",
       {{"id", std::string("a\0b", 3)}},
       {},
       EngineCommand{EngineCommand::Connect{std::string("a\0b", 3), {}}}},
      {"deny_session",
       nlohmann::json::object(),
       prefix("sessionId", "deny_session") + "command deny_session missing required key sessionId",
       {}},
      {"remove_recent", {{"id", nullptr}}, prefix("id", "remove_recent") + "invalid type: null, expected a string", {}},
      {"set_server_url",
       nlohmann::json::object(),
       prefix("url", "set_server_url") + "command set_server_url missing required key url",
       {}},
      {"set_unattended",
       {{"password", "pw"}},
       prefix("enabled", "set_unattended") + "command set_unattended missing required key enabled",
       {}},
      {"set_unattended",
       {{"enabled", 1}, {"password", 2}},
       prefix("enabled", "set_unattended") + "invalid type: integer, expected a boolean",
       {}},
      {"set_unattended",
       {{"enabled", true}, {"password", nullptr}},
       {},
       EngineCommand{EngineCommand::SetUnattended{true, std::nullopt}}},
      {"send_input",
       {{"event", "mouse_move"}},
       prefix("event", "send_input") + "invalid type: string, expected internally tagged enum InputEvent",
       {}},
      {"send_input",
       {{"event", {{"type", "wheel"}, {"delta_x", 1}, {"delta_y", -2}}}},
       {},
       EngineCommand{EngineCommand::SendInput{InputEvent{InputEvent::Wheel{1, -2}}}}},
      {"send_input",
       {{"event", {{"type", "clipboard_set"}, {"text", big}}}},
       {},
       EngineCommand{EngineCommand::SendInput{InputEvent{InputEvent::ClipboardSet{big}}}}},
      {"send_input",
       {{"event", {{"type", "clipboard_set"}, {"text", big + "y"}}}},
       "The clipboard is too large to send (over 1 MiB).",
       {}},
      {"disconnect", nlohmann::json::array(), "invalid args for command `disconnect`: expected an object", {}},
  };
  for (const Case& c : cases) {
    // A new channel for each row, so that a command left over from one cannot be counted in the
    // next.
    Engine engine;
    const webview::Reply r = handle_command(c.cmd, c.args, &engine.state);
    const auto sent = engine.drain();
    if (c.refusal) {
      EXPECT_EQ(r.kind, webview::Reply::Kind::Error) << c.cmd << c.args.dump();
      // The whole text is compared, since the page shows it as it stands.
      EXPECT_EQ(r.text, *c.refusal) << c.cmd << c.args.dump();
      EXPECT_TRUE(sent.empty()) << c.cmd << c.args.dump();
    } else {
      // r.text is added to the message because it holds the reason if the call was refused after
      // all.
      EXPECT_EQ(r.kind, webview::Reply::Kind::Value) << c.cmd << c.args.dump() << r.text;
      // The reply carries JSON text, so null arrives as these four characters.
      EXPECT_EQ(r.text, "null");
      // ASSERT rather than EXPECT: with nothing queued, the next line would read past the end of
      // the vector.
      ASSERT_EQ(sent.size(), 1u) << c.cmd << c.args.dump();
      EXPECT_TRUE(sent[0] == *c.sent) << c.cmd << c.args.dump();
    }
  }
}

// Covers the two ends of the order of checks: the name is looked at first and the state last.
TEST(PageCommands, NamesOutsideTheTableAreLeftToTheFrameworkAndAKnownOneNeedsTheState) {
  // Another case, a trailing blank, an empty name and a plugin-style name all miss the table. The
  // null state does not matter, as these calls are turned away before it is looked at.
  for (const char* name : {"Connect_To", "connect_to ", "", "plugin:x|y"}) {
    EXPECT_EQ(handle_command(name, nlohmann::json::object(), nullptr).kind, webview::Reply::Kind::NotHandled) << name;
  }
  // disconnect reads no arguments, so the empty object passes and the missing state is the first
  // check to fail.
  const webview::Reply r = handle_command("disconnect", nlohmann::json::object(), nullptr);
  EXPECT_EQ(r.kind, webview::Reply::Kind::Error);
  EXPECT_EQ(r.text, "state not managed for command `disconnect`");
  // A refusal comes before the missing state, as the page has no part in the state.
  EXPECT_EQ(handle_command("remove_recent", nlohmann::json::object(), nullptr).text,
            prefix("id", "remove_recent") + "command remove_recent missing required key id");
}

}  // namespace
}  // namespace orvanel_desktop_lib
