// Keys and clicks reach the page in the order the user made them, checked in the real desktop
// window under Xvfb with the real page: xdotool types an address at 25 keys a second into a page
// that is slow to take each key (as on a loaded machine), clicks the password field at once and
// types on. Screenshots go to test-output/ at the top of the source tree for a reviewer.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"
#include "stand_in_engine.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/run.hpp"

// Last, and its macros undone: Xlib's names clash with the headers above.
#include <gdk/gdkx.h>
#undef None
#undef Bool
#undef Status
#undef True
#undef False
#undef Success

namespace orvanel_desktop_lib {
namespace {

using orvanel_core::engine::CoreEvent;
using orvanel_core::engine::EngineCommand;
using orvanel_core::engine::EngineConfig;
using orvanel_core::engine::EngineHandle;

const std::filesystem::path kShots = std::filesystem::path(ORVANEL_SOURCE_DIR) / "test-output";

// Starts a program without waiting for it; the window's loop keeps running meanwhile, so the
// events reach the page as the user would make them, not in one batch at the end.
pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

std::string digits(std::string text) {
  std::erase_if(text, [](char c) { return c < '0' || c > '9'; });
  return text;
}

// Each case: how long the page spends on every key, in milliseconds.
class KeyClickOrder : public testing::TestWithParam<int> {};

TEST_P(KeyClickOrder, AClickTakesEffectAfterTheKeysTypedBeforeItAndBeforeTheKeysAfterIt) {
  const int key_ms = GetParam();
  StandInEngine engine;
  const EngineStarter starter = engine.starter();
  webview::Builder b = make_builder(starter);
  auto err = WebviewHarness::run(
      b, make_context(embedded_assets()),
      [&](WebviewHarness& h) {
        auto until = [&](const std::string& condition, double timeout_s = 30) {
          return h.wait_until([&] { return h.js("return Boolean(" + condition + ")") == "true"; }, timeout_s);
        };
        ASSERT_TRUE(until("document.getElementById('remote-pass') !== null"));
        // The page's own record of what reached it, and a page slow on every key.
        h.js("window.__seen = [];"
             "document.addEventListener('keydown', (e) => {"
             "  __seen.push(e.key + '@' + document.activeElement.id);"
             "  const end = performance.now() + " + std::to_string(key_ms) + "; while (performance.now() < end) {}"
             "}, true);"
             "document.addEventListener('mousedown', (e) => __seen.push('click@' + e.target.id), true);"
             "const f = document.getElementById('remote-id'); f.value = ''; f.focus();"
             "document.getElementById('remote-pass').value = '';");
        const auto pass = nlohmann::json::parse(
            h.js("const r = document.getElementById('remote-pass').getBoundingClientRect();"
                 "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];"));
        const std::string xid =
            std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(h.window()))));
        gtk_widget_grab_focus(GTK_WIDGET(h.view()));

        // One xdotool for each step: its "type" takes the rest of its arguments as text.
        const std::string pos = std::to_string(pass[0].get<int>()) + " " + std::to_string(pass[1].get<int>());
        const pid_t typist = start({"timeout", "60", "sh", "-ec",
                                    "xdotool windowfocus --sync " + xid + "; xdotool type --delay 40 123456789;"
                                    "xdotool mousemove --window " + xid + " " + pos + " click 1;"
                                    "xdotool type --delay 40 secret"});
        ASSERT_GT(typist, 0);
        int status = -1;
        ASSERT_TRUE(h.wait_until([&] { return waitpid(typist, &status, WNOHANG) == typist; }, 90));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
        // Everything typed has reached the page: 15 keys and the click.
        EXPECT_TRUE(until("__seen.length === 16", 60)) << h.js("return __seen");

        std::filesystem::create_directories(kShots);
        const std::string name = "keys-then-click-" + std::to_string(key_ms) + "ms";
        until("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))");
        EXPECT_TRUE(h.screenshot(kShots / ("page-" + name + ".png")));

        const auto address = nlohmann::json::parse(h.js("return document.getElementById('remote-id').value"));
        const auto password = nlohmann::json::parse(h.js("return document.getElementById('remote-pass').value"));
        EXPECT_EQ(digits(address.get<std::string>()), "123456789") << "what reached the page: " << h.js("return __seen");
        EXPECT_EQ(password.get<std::string>(), "secret") << "what reached the page: " << h.js("return __seen");
      },
      [&](webview::AppHandle& app) { setup(app, starter); });
  ASSERT_EQ(err, std::nullopt);
}

// A quick page, and one that takes 80 ms over every key (three keys' worth of typing).
INSTANTIATE_TEST_SUITE_P(PageSpeeds, KeyClickOrder, testing::Values(0, 80));

}  // namespace
}  // namespace orvanel_desktop_lib
