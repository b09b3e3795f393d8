// What the desktop window does natively, checked in the real window under Xvfb with the real
// page and a stand-in engine: the clipboard a paste would give reaches the engine, a page whose
// process was killed comes back showing the current state, attention requests end when the
// window is activated, and WebKit keeps no data of its own on disk.

#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <set>

#include "harness.hpp"
#include "stand_in_engine.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/run.hpp"

// Last: the X headers define names (Bool, None) that other headers use.
#include <gtk/gtkx.h>
#undef Status

namespace orvanel_desktop_lib {
namespace {

using orvanel_core::engine::CoreEvent;
using orvanel_core::engine::EngineCommand;
using orvanel_core::engine::EngineConfig;
using orvanel_core::engine::EngineHandle;
using orvanel_protocol::messages::InputEvent;
using orvanel_protocol::messages::Role;

// A home of its own: WebKit and GLib read it once, so it is set before anything runs.
const std::filesystem::path kHome = [] {
  auto home = std::filesystem::temp_directory_path() / ("orvanel-window-home-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  return home;
}();

// Runs `body` in the real window with the application's own setup around the stand-in.
void run_window(StandInEngine& engine, const WebviewHarness::Body& body) {
  webview::Builder b = make_builder(engine.starter());
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), body,
                                 [&engine](webview::AppHandle& app) { setup(app, engine.starter()); });
  ASSERT_EQ(err, std::nullopt);
}

// Runs a program to its end; true when it exits with 0.
bool run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = -1;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                nullptr, nullptr, nullptr, &status, &error);
  if (error != nullptr) g_error_free(error);
  return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program left running (the clipboard's owner); ended and reaped when this goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                  &pid_, nullptr);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  GPid pid_ = 0;
};

// Clicks the centre of the page's element `selector` with the X pointer, as a user would.
void click(WebviewHarness& h, const std::string& selector) {
  const auto rect = nlohmann::json::parse(
      h.js("const r = document.querySelector('" + selector + "').getBoundingClientRect();"
           " return [r.left + r.width / 2, r.top + r.height / 2];"));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(h.window())), &x, &y);
  ASSERT_TRUE(run_program({"xdotool", "mousemove", std::to_string(x + rect[0].get<int>()),
                           std::to_string(y + rect[1].get<int>()), "click", "1"}));
}

// The window's picture as the X server shows it, as PNG (also when the page is gone).
bool window_shot(GtkWindow* window, const std::string& name) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
  if (pixbuf == nullptr) return false;
  const auto file = test_output_dir() / name;
  const bool ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixbuf);
  return ok;
}

std::string text_of(WebviewHarness& h, const std::string& id) {
  return h.js("const e = document.getElementById('" + id + "'); return e ? e.textContent : null;");
}

// Shows the session screen of a viewer, whose toolbar holds Send clipboard.
void start_viewing(WebviewHarness& h, StandInEngine& engine) {
  engine.events.send(CoreEvent{CoreEvent::SessionStarted{Role::Viewer, "987 654 321"}});
  ASSERT_TRUE(h.wait_until(
      [&] { return h.js("return document.getElementById('send-clip').getClientRects().length > 0") == "true"; },
      30));
}

TEST(DesktopWindowNative, SendClipboardSendsWhatAPasteWouldGiveForEveryTextTarget) {
  struct Case {
    const char* target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UTF8_STRING", "Gr\u00fc\u00dfe \u2014 \u65e5\u672c <b>&amp;"},
      {"STRING", "plain latin text"},
      {"text/plain", "from a text/plain owner"},
  };
  StandInEngine engine;
  run_window(engine, [&](WebviewHarness& h) {
    start_viewing(h, engine);
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      const auto file = kHome / "clip.txt";
      std::ofstream(file, std::ios::binary) << c.text;
      // xclip stays in the foreground with -quiet and offers only TARGETS and this target.
      Child owner({"xclip", "-quiet", "-selection", "clipboard", "-t", c.target, "-i", file.string()});
      ASSERT_TRUE(h.wait_until(
          [&] { return gtk_clipboard_wait_is_target_available(clipboard, gdk_atom_intern(c.target, FALSE)); }, 30));
      engine.drain();
      click(h, "#send-clip");
      ASSERT_TRUE(h.wait_until([&] { return text_of(h, "status") == "\"Clipboard sent to remote\""; }, 30))
          << text_of(h, "status");
      std::vector<EngineCommand> sent;
      ASSERT_TRUE(h.wait_until([&] {
        for (auto& cmd : engine.drain()) sent.push_back(std::move(cmd));
        return !sent.empty();
      }));
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_TRUE(sent[0] == EngineCommand{EngineCommand::SendInput{InputEvent{InputEvent::ClipboardSet{c.text}}}});
      h.js("document.getElementById('status').textContent = ''");
    }
    ASSERT_TRUE(window_shot(h.window(), "window-send-clipboard.png"));

    // No owner at all: nothing goes out, and the page says so.
    gtk_clipboard_clear(clipboard);
    ASSERT_TRUE(h.wait_until([&] { return !gtk_clipboard_wait_is_text_available(clipboard); }, 30));
    engine.drain();
    click(h, "#send-clip");
    EXPECT_TRUE(h.wait_until(
        [&] { return text_of(h, "status") == "\"The clipboard holds no text: nothing was sent\""; }, 30))
        << text_of(h, "status");
    h.pump(0.3);
    EXPECT_TRUE(engine.drain().empty());
  });
}

// The page's process (WebKitWebProcess), a descendant of this process.
std::optional<pid_t> page_process() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    const pid_t pid = std::stoi(pid_text);
    name[pid] = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  for (const auto& [pid, comm] : name) {
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == getpid()) return pid;
    }
  }
  return std::nullopt;
}

GtkWidget* window_child(WebviewHarness& h) { return gtk_bin_get_child(GTK_BIN(h.window())); }

TEST(DesktopWindowNative, AKilledPageComesBackWithTheAddressAndStatusThenASecondEndShowsTheFailure) {
  StandInEngine engine;
  run_window(engine, [&](WebviewHarness& h) {
    engine.events.send(CoreEvent{CoreEvent::Error{"a passing error"}});
    engine.events.send(CoreEvent{CoreEvent::Registered{"123456789", "123 456 789"}});
    engine.events.send(CoreEvent{CoreEvent::Status{"Sharing\u2026 waiting"}});
    ASSERT_TRUE(h.wait_until([&] { return text_of(h, "status") == "\"Sharing\u2026 waiting\""; }, 30));
    ASSERT_EQ(text_of(h, "my-id"), "\"123 456 789\"");

    const auto first = page_process();
    ASSERT_TRUE(first.has_value()) << "no page process found";
    h.js("window.beforeTheCrash = true");
    ASSERT_EQ(kill(*first, SIGKILL), 0);
    // A fresh document, showing what the engine last said.
    ASSERT_TRUE(h.wait_until([&] { return h.js("return window.beforeTheCrash === undefined") == "true"; }, 60));
    EXPECT_TRUE(h.wait_until([&] { return text_of(h, "my-id") == "\"123 456 789\""; }, 60)) << text_of(h, "my-id");
    EXPECT_TRUE(h.wait_until([&] { return text_of(h, "status") == "\"Sharing\u2026 waiting\""; }, 30))
        << text_of(h, "status");
    EXPECT_TRUE(window_shot(h.window(), "window-after-page-crash.png"));
    // Events go on reaching the new page.
    engine.events.send(CoreEvent{CoreEvent::Status{"after the reload"}});
    EXPECT_TRUE(h.wait_until([&] { return text_of(h, "status") == "\"after the reload\""; }, 30));

    const auto second = page_process();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    ASSERT_EQ(kill(*second, SIGKILL), 0);
    ASSERT_TRUE(h.wait_until([&] { return GTK_IS_LABEL(window_child(h)); }, 60)) << "the page was not replaced";
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(window_child(h)))),
              "The window stopped working twice in a row. Close it and start Orvanel again.");
    h.pump(0.5);  // let the label draw
    EXPECT_TRUE(window_shot(h.window(), "window-page-failed.png"));
    engine.events.send(CoreEvent{CoreEvent::Status{"nobody listens"}});  // dropped, no crash
    h.pump(0.2);
  });
}

TEST(DesktopWindowNative, AttentionRequestEndsWhenTheWindowIsActivated) {
  StandInEngine engine;
  run_window(engine, [&](WebviewHarness& h) {
    // Another window takes the focus, as when the user works elsewhere.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
    gtk_window_move(GTK_WINDOW(other), 0, 0);
    gtk_widget_show_all(other);
    ASSERT_TRUE(h.wait_until([&] { return gtk_widget_get_mapped(other); }, 30));
    const auto xid = [](GtkWidget* w) { return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(w))); };
    // The X server refuses the focus until the window is viewable: asked again until then.
    ASSERT_TRUE(h.wait_until([&] { return run_program({"xdotool", "windowfocus", "--sync", xid(other)}); }, 30));
    ASSERT_TRUE(h.wait_until([&] { return !gtk_window_is_active(h.window()); }, 30));

    EXPECT_EQ(h.js("return await window.__orvanel.window.requestUserAttention('critical')"), "null");
    EXPECT_TRUE(gtk_window_get_urgency_hint(h.window()));
    h.pump(0.2);
    EXPECT_TRUE(gtk_window_get_urgency_hint(h.window()));  // stays while the user is elsewhere

    ASSERT_TRUE(h.wait_until(
        [&] { return run_program({"xdotool", "windowfocus", "--sync", xid(GTK_WIDGET(h.window()))}); }, 30));
    ASSERT_TRUE(h.wait_until([&] { return gtk_window_is_active(h.window()); }, 30));
    EXPECT_TRUE(h.wait_until([&] { return !gtk_window_get_urgency_hint(h.window()); }, 30));
    gtk_widget_destroy(other);
  });
}

TEST(DesktopWindowNative, WebKitKeepsNoDataOfItsOwnOnDisk) {
  StandInEngine engine;
  run_window(engine, [&](WebviewHarness& h) {
    WebKitWebContext* context = webkit_web_view_get_context(h.view());
    EXPECT_TRUE(webkit_web_context_is_ephemeral(context));
    // Storage still works for the page, in memory.
    EXPECT_EQ(h.js("localStorage.setItem('probe', 'x'); return localStorage.getItem('probe')"), "\"x\"");
    h.js("sessionStorage.setItem('probe', 'y'); indexedDB.open('probe'); return null");
    h.pump(0.5);
  });
  const std::string program = g_get_prgname();
  for (const auto& dir : {kHome / ".local/share" / program, kHome / ".cache" / program,
                          kHome / ".local/share/webkitgtk", kHome / ".cache/webkitgtk"}) {
    EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  }
}

}  // namespace
}  // namespace orvanel_desktop_lib
