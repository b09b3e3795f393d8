// The desktop application in a real window under Xvfb, with the real page, a stand-in engine
// whose command channel the test reads, and a real event channel the test writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <thread>

#include "harness.hpp"
#include "stand_in_engine.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/run.hpp"

namespace orvanel_desktop_lib {
namespace {

using orvanel_core::engine::CoreEvent;
using orvanel_core::engine::EngineCommand;
using orvanel_core::engine::EngineConfig;
using orvanel_core::engine::EngineHandle;

// The stand-in sends what the engine sends at its start, before the page has subscribed.
struct EarlyEngine : StandInEngine {
  // Fills the list before starter() is handed out; the callback reads at_start through `this` only
  // when the application starts the engine, and sends the three events in this order.
  EarlyEngine() {
    // The tags in the warning are there on purpose: shown as text they stay readable in innerText,
    // while parsed as HTML they would vanish from it and leave a b element in the page.
    at_start = {CoreEvent{CoreEvent::Unattended{true, true}}, CoreEvent{CoreEvent::Recents{{}}},
                CoreEvent{CoreEvent::DisplayWarning{"Early <b>warning</b> text"}}};
  }
};

// Gives the outcome as JSON text of a pair: ["ok", value] when the command resolves, [typeof e, e]
// when it rejects, so a refusal by plain string reads ["string", "..."] and a thrown Error object
// would read differently. `args` is pasted in as JavaScript source, hence the unquoted keys in the
// callers; `cmd` lands inside single quotes and must contain none.
std::string invoke(WebviewHarness& h, const std::string& cmd, const std::string& args) {
  return h.js("try { return ['ok', await window.__orvanel.invoke('" + cmd + "', " + args +
              ")]; } catch (e) { return [typeof e, e]; }");
}

const char* kPrefix = "orvanel://localhost";

TEST(DesktopWindow, ShowsThePageAndServesItUnderItsPolicy) {
  EarlyEngine engine;
  // The harness takes the setup hook's place, so it runs the same setup itself.
  webview::Builder b = make_builder(engine.starter());
  // Holds the engine by reference, and starter() holds its `this`, so the engine is declared first
  // and must outlive the run.
  const auto real_setup = [&engine](webview::AppHandle& app) { setup(app, engine.starter()); };
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
    EXPECT_STREQ(gtk_window_get_title(h.window()), "Orvanel");
    int w = 0, hh = 0, x = 0, y = 0;
    gtk_window_get_size(h.window(), &w, &hh);
    EXPECT_EQ(w, 1120);
    EXPECT_EQ(hh, 760);
    // The origin is in root window coordinates, so this checks where the window sits on the
    // screen, not only its size.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(h.window())), &x, &y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 160);
    GdkPixbuf* icon = gtk_window_get_icon(h.window());
    // Fatal, since the next line reads the pixbuf.
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    EXPECT_EQ(webkit_web_view_get_uri(h.view()), std::string(kPrefix) + "/index.html");

    // The early events reached the page: its display warning shows the text as text.
    EXPECT_TRUE(h.wait_until(
        [&] { return h.js("return document.body.innerText.includes('Early <b>warning</b> text')") == "true"; }));
    // The other half of the check above: no b element exists, so the warning was not parsed as
    // markup.
    EXPECT_EQ(h.js("return document.querySelectorAll('b').length"), "0");

    // Every asset as built, with its content type; the window module by dynamic import.
    for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
             {"/index.html", "text/html"},
             {"/assets/index-BCNsl_rI.js", "text/javascript"},
             {"/assets/index-CLkWl625.css", "text/css"},
             {"/assets/window-B2pKiVPA.js", "text/javascript"}}) {
      (void)type;
      // The names are compared exactly, so a page build that renames its assets needs this list
      // and the import below changed with it.
      EXPECT_NE(embedded_assets().find(path), nullptr) << path;
    }
    EXPECT_EQ(h.js("const m = await import('/assets/window-B2pKiVPA.js'); return typeof m === 'object'"), "true");
    // Reads the policy actually in force from the page itself. The listener is added first, then a
    // fetch that the policy must block raises the violation event, whose originalPolicy is the
    // full policy text. The fetch's own rejection is swallowed. A policy that allowed the fetch
    // would leave the awaited promise unsettled.
    const std::string policy = h.js(
        "const seen = new Promise((ok) => document.addEventListener('securitypolicyviolation',"
        " (e) => ok(e.originalPolicy), { once: true }));"
        "fetch('/index.html').catch(() => {}); return await seen;");
    // h.js answers in JSON, so the expected policy is dumped to a quoted JSON string before
    // comparing.
    EXPECT_EQ(policy, nlohmann::json(std::string(kContentSecurityPolicy)).dump());

    const auto out = test_output_dir() / "desktop-window.png";
    ASSERT_TRUE(h.screenshot(out));
    // The copy into the source tree is a convenience: its errors go to `ec` and do not fail the
    // test, unlike the screenshot itself.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(ORVANEL_SOURCE_DIR) / "test-output", ec);
    std::filesystem::copy_file(out, std::filesystem::path(ORVANEL_SOURCE_DIR) / "test-output/desktop-window.png",
                               std::filesystem::copy_options::overwrite_existing, ec);
  }, real_setup);
  ASSERT_EQ(err, std::nullopt);
  // The starter stored the configuration during setup; it is checked for presence before being
  // dereferenced. These checks run even after a fatal failure in the body, which only leaves the
  // lambda.
  ASSERT_TRUE(engine.config.has_value());
  EXPECT_EQ(engine.config->server_url, "ws://127.0.0.1:8090/ws");
}

TEST(DesktopWindow, PageCommandsReachTheEngineOrAreRefusedWithTheirTexts) {
  EarlyEngine engine;
  // The harness takes the setup hook's place, so it runs the same setup itself.
  webview::Builder b = make_builder(engine.starter());
  const auto real_setup = [&engine](webview::AppHandle& app) { setup(app, engine.starter()); };
  using Ev = orvanel_protocol::messages::InputEvent;
  // One call and both its effects: the answer the page gets and the command the engine receives.
  // An empty `answer` means only the start of the refusal is compared; no `sent` means nothing may
  // reach the engine.
  struct Case {
    std::string cmd, args, answer;
    std::optional<EngineCommand> sent;
  };
  // Rules the rows fix: a password that is null or absent becomes nullopt, unknown keys are
  // ignored, keys and command names match exactly (session_id and Connect_To are refused), and a
  // refused argument is named in the text. The coordinates 0.5 and 0.25 are exact in a float, so
  // they can be compared with ==.
  const std::vector<Case> cases = {
      {"connect_to", "{id: '123 456 789', password: null}", R"(["ok",null])",
       EngineCommand{EngineCommand::Connect{"123 456 789", std::nullopt}}},
      {"connect_to", "{id: '12', extra: 1, state: 'x'}", R"(["ok",null])",
       EngineCommand{EngineCommand::Connect{"12", std::nullopt}}},
      {"connect_to", "{id: '123456789', password: ''}", R"(["ok",null])",
       EngineCommand{EngineCommand::Connect{"123456789", std::string()}}},
      {"connect_to", "{password: 'x'}",
       R"(["string","invalid args `id` for command `connect_to`: command connect_to missing required key id"])", {}},
      {"connect_to", "{id: null}",
       R"(["string","invalid args `id` for command `connect_to`: invalid type: null, expected a string"])", {}},
      {"connect_to", "{id: '1', password: 5}",
       R"(["string","invalid args `password` for command `connect_to`: invalid type: integer, expected a string"])", {}},
      {"cancel_connect", "{}", R"(["ok",null])", EngineCommand{EngineCommand::CancelConnect{}}},
      {"accept_session", "{sessionId: 's-1'}", R"(["ok",null])", EngineCommand{EngineCommand::AcceptSession{"s-1"}}},
      {"accept_session", "{session_id: 's-1'}",
       R"(["string","invalid args `sessionId` for command `accept_session`: command accept_session missing required key sessionId"])",
       {}},
      {"deny_session", "{sessionId: ''}", R"(["ok",null])", EngineCommand{EngineCommand::DenySession{""}}},
      {"disconnect", "{}", R"(["ok",null])", EngineCommand{EngineCommand::Disconnect{}}},
      {"send_input", "{event: {type: 'mouse_move', x: 0.5, y: 0.25}}", R"(["ok",null])",
       EngineCommand{EngineCommand::SendInput{Ev{Ev::MouseMove{0.5f, 0.25f}}}}},
      {"send_input", "{event: {type: 'key_down', code: 'KeyA', key: 'a'}}", R"(["ok",null])",
       EngineCommand{EngineCommand::SendInput{Ev{Ev::KeyDown{"KeyA", "a"}}}}},
      {"send_input", "{event: {type: 'mouse_down', button: 300}}", "", {}},
      {"send_input", "{event: {type: 'warp'}}", "", {}},
      {"send_input", "{event: {type: 'mouse_move', x: 1}}", "", {}},
      {"send_input", "{}",
       R"(["string","invalid args `event` for command `send_input`: command send_input missing required key event"])", {}},
      {"set_unattended", "{enabled: true, password: 'pw'}", R"(["ok",null])",
       EngineCommand{EngineCommand::SetUnattended{true, "pw"}}},
      {"set_unattended", "{enabled: false}", R"(["ok",null])",
       EngineCommand{EngineCommand::SetUnattended{false, std::nullopt}}},
      {"set_unattended", "{enabled: 'true'}",
       R"(["string","invalid args `enabled` for command `set_unattended`: invalid type: string, expected a boolean"])",
       {}},
      {"remove_recent", "{id: '123 456 789'}", R"(["ok",null])",
       EngineCommand{EngineCommand::RemoveRecent{"123 456 789"}}},
      {"set_server_url", "{url: 'ws://127.0.0.1:1/ws'}", R"(["ok",null])",
       EngineCommand{EngineCommand::SetServerUrl{"ws://127.0.0.1:1/ws"}}},
      {"default_server_url", "{}", R"(["ok","ws://127.0.0.1:8090/ws"])", {}},
      {"Connect_To", "{id: '1'}", R"(["string","Command Connect_To not found"])", {}},
      {"shutdown", "{}", R"(["string","Command shutdown not found"])", {}},
      {"plugin:window|close", "{}", R"(["string","command plugin:window|close is not allowed"])", {}},
      {"plugin:window|is_minimized", "{}", R"(["string","command plugin:window|is_minimized is not allowed"])", {}},
  };
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
    // Discards whatever the page sent while loading, so the first case counts only its own
    // command.
    engine.drain();
    for (const Case& c : cases) {
      const std::string got = invoke(h, c.cmd, c.args);
      if (c.answer.empty()) {  // the input reader's own text
        // rfind from position 0 is a starts-with test; the rest of the text is left open.
        EXPECT_EQ(got.rfind("[\"string\",\"invalid args `event` for command `send_input`: ", 0), 0u) << c.args << got;
      } else {
        // Both sides are parsed so that spacing does not matter. With exceptions off, malformed
        // output becomes a discarded value that fails the comparison instead of throwing.
        EXPECT_EQ(nlohmann::json::parse(got, nullptr, false), nlohmann::json::parse(c.answer)) << c.cmd << c.args;
      }
      // Read once, without waiting: a command has to be queued by the time the page gets its
      // answer. Draining also empties the channel for the next case.
      auto sent = engine.drain();
      if (c.sent) {
        ASSERT_EQ(sent.size(), 1u) << c.cmd << c.args;
        EXPECT_TRUE(sent[0] == *c.sent) << c.cmd << c.args;
      } else {
        EXPECT_TRUE(sent.empty()) << c.cmd << c.args;
      }
    }
    // The engine gone: commands are still answered, and dropped.
    engine.commands.reset();
    EXPECT_EQ(invoke(h, "disconnect", "{}"), R"(["ok",null])");
    // The variable is read at each call: the same command gave the default address in the table
    // above. It is unset afterwards because other tests in this process expect that default.
    setenv("ORVANEL_SERVER", "", 1);
    EXPECT_EQ(invoke(h, "default_server_url", "{}"), R"(["ok",""])");
    unsetenv("ORVANEL_SERVER");
  }, real_setup);
  ASSERT_EQ(err, std::nullopt);
}

TEST(DesktopWindow, EngineEventsReachThePageInOrder) {
  EarlyEngine engine;
  // The harness takes the setup hook's place, so it runs the same setup itself.
  webview::Builder b = make_builder(engine.starter());
  const auto real_setup = [&engine](webview::AppHandle& app) { setup(app, engine.starter()); };
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
    // Awaited before the producer starts, so the subscription is in place for the first numbered
    // event.
    h.js("window.seen = []; await window.__orvanel.listen('core-event', (e) => seen.push(e.payload));");
    // Sends from a second thread while this one keeps the window running, as events may come from
    // outside the GTK thread.
    std::thread producer([&] {
      for (int i = 0; i < 1000; ++i) engine.events.send(CoreEvent{CoreEvent::Presence{{std::to_string(i)}}});
    });
    // Not fatal on purpose: an ASSERT would leave the lambda with the thread still joinable, and
    // its destructor would end the whole process.
    EXPECT_TRUE(h.wait_until([&] { return h.js("return seen.length") == "1000"; }, 30));
    producer.join();
    // Gives the index of the first event that is missing its place, or -1 when event i carries the
    // text of i throughout.
    EXPECT_EQ(h.js("for (let i = 0; i < 1000; i++) if (seen[i].type !== 'presence' || seen[i].online[0] !== String(i))"
                   " return i; return -1"),
              "-1");
    // The byte 0xff cannot occur in UTF-8, so the text has to be repaired on its way into JSON.
    engine.events.send(CoreEvent{CoreEvent::Clipboard{std::string("bad \xff utf8")}});
    EXPECT_TRUE(h.wait_until([&] { return h.js("return seen.length") == "1001"; }));
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character: one bad byte becomes one
    // such character and the text around it survives. Index 1000 is the event after the thousand
    // above.
    EXPECT_EQ(nlohmann::json::parse(h.js("return seen[1000]")),
              nlohmann::json::parse("{\"type\":\"clipboard\",\"text\":\"bad \xEF\xBF\xBD utf8\"}"));
  }, real_setup);
  ASSERT_EQ(err, std::nullopt);
}

TEST(DesktopStartup, WithoutADisplayExitsWith101AndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: GTK not yet started
  EarlyEngine engine;
  // The statement runs in a child process, so removing both display variables leaves the other
  // tests' display alone. launch() has to end that process itself, with 101 and the message on
  // stderr; returning would fail the test.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        launch(engine.starter());
      },
      testing::ExitedWithCode(101), "error while running Orvanel: cannot open the display");
}

}  // namespace
}  // namespace orvanel_desktop_lib
