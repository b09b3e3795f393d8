// The page as users meet it: the real desktop window under Xvfb, with the real page and bridge,
// events pushed through the application's emit, keys typed with xdotool. Screenshots of every
// screen at two window sizes go to test-output/ at the top of the source tree for a reviewer.

#include <gtest/gtest.h>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <signal.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "stand_in_engine.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/run.hpp"
#include "orvanel_core/engine/start_engine.hpp"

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

using nlohmann::json;
using orvanel_core::engine::CoreEvent;
using orvanel_core::engine::EngineCommand;
using orvanel_core::engine::EngineConfig;
using orvanel_core::engine::EngineHandle;

// How long a person looks at Accept in its full colour before clicking it, on the page's clock.
constexpr double kLookMs = 250;
// How far a click's time may stray from the page's clock on its way from the X server.
constexpr double kClockSlackMs = 250;

const std::filesystem::path kShots = std::filesystem::path(ORVANEL_SOURCE_DIR) / "test-output";

// The page under test, with the helpers that the checks below share.
struct Page {
  WebviewHarness& h;

  void emit(const json& event) { ASSERT_TRUE(h.app().emit("core-event", event.dump())); }

  bool until(const std::string& condition, double timeout_s = 20) {
    return h.wait_until([&] { return h.js("return Boolean(" + condition + ")") == "true"; }, timeout_s);
  }

  std::string js(const std::string& body) { return h.js(body); }

  // Sizes the window and waits until the page has laid itself out at that size.
  void resize(int width, int height) {
    gtk_window_resize(h.window(), width, height);
    EXPECT_TRUE(until("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height)))
        << js("return [innerWidth, innerHeight]");
    until("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))");
  }

  // Waits for two painted frames, then writes the view's picture.
  std::filesystem::path shot(const std::string& name) {
    until("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))");
    std::filesystem::create_directories(kShots);
    const auto file = kShots / ("page-" + name + ".png");
    EXPECT_TRUE(h.screenshot(file)) << name;
    return file;
  }

  // The element's box in view pixels: [left, top, width, height].
  std::vector<double> box(const std::string& selector) {
    return json::parse(js("const r = document.querySelector('" + selector +
                          "').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"))
        .get<std::vector<double>>();
  }

  // xdotool against this window: it takes the X input focus, then the keys go to the page.
  void keys(const std::string& names) {
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(h.window())));
    gtk_widget_grab_focus(GTK_WIDGET(h.view()));
    const std::string cmd = "timeout 20 xdotool windowfocus --sync " + std::to_string(xid) + " key --delay 30 " + names;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
};

// Pixels of a screenshot, read back with cairo.
struct Picture {
  cairo_surface_t* surface = nullptr;
  explicit Picture(const std::filesystem::path& file) : surface(cairo_image_surface_create_from_png(file.c_str())) {}
  ~Picture() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  std::array<int, 3> at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t px = 0;
    std::memcpy(&px, data + y * stride + x * 4, 4);
    return {static_cast<int>((px >> 16) & 0xff), static_cast<int>((px >> 8) & 0xff), static_cast<int>(px & 0xff)};
  }
};

double luminance(const std::array<int, 3>& c) {
  auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

double contrast(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Inside a control's box (less its border): the background is the most common colour, the text
// the pixel that stands out most from it. Returns {background, text}.
std::pair<std::array<int, 3>, std::array<int, 3>> background_and_text(const Picture& pic, const std::vector<double>& b) {
  std::vector<std::array<int, 3>> seen;
  std::vector<int> counts;
  const int x0 = static_cast<int>(b[0]) + 3, y0 = static_cast<int>(b[1]) + 3;
  const int x1 = std::min(pic.width(), static_cast<int>(b[0] + b[2]) - 3);
  const int y1 = std::min(pic.height(), static_cast<int>(b[1] + b[3]) - 3);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto c = pic.at(x, y);
      const auto it = std::find(seen.begin(), seen.end(), c);
      if (it == seen.end()) {
        seen.push_back(c);
        counts.push_back(1);
      } else {
        ++counts[it - seen.begin()];
      }
    }
  }
  if (seen.empty()) return {};
  const auto bg = seen[std::max_element(counts.begin(), counts.end()) - counts.begin()];
  std::array<int, 3> text = bg;
  for (const auto& c : seen) {
    if (contrast(c, bg) > contrast(text, bg)) text = c;
  }
  return {bg, text};
}

const json kRecents = {
    {"type", "recents"},
    {"items",
     {{{"id", "111222333"}, {"display", "111 222 333"}, {"hostname", "design-workstation"}, {"last_at", 2},
       {"password", nullptr}, {"favorite", false}},
      {{"id", "444555666"}, {"display", "444 555 666"}, {"hostname", "studio"}, {"last_at", 1},
       {"password", nullptr}, {"favorite", false}}}}};

class PageWindow : public testing::Test {
 protected:
  template <class Body>
  void run(Body body) {
    webview::Builder b = make_builder(engine_.starter());
    const auto real_setup = [this](webview::AppHandle& app) { setup(app, engine_.starter()); };
    auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
      Page p{h};
      ASSERT_TRUE(p.until("document.getElementById('home') !== null"));
      p.emit({{"type", "status"}, {"text", "Getting your address\u2026"}});
      p.emit({{"type", "registered"}, {"id", "123456789"}, {"display", "123 456 789"}});
      p.emit({{"type", "unattended"}, {"enabled", true}, {"has_password", true}});
      p.emit(kRecents);
      p.emit({{"type", "presence"}, {"online", {"444555666"}}});
      ASSERT_TRUE(p.until("document.querySelectorAll('.recent-card').length === 2"));
      ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'"));
      body(p);
    }, real_setup);
    ASSERT_EQ(err, std::nullopt);
  }

  StandInEngine engine_;
};

std::size_t connects(const std::vector<EngineCommand>& sent) {
  return std::count_if(sent.begin(), sent.end(), [](const EngineCommand& c) {
    return c == EngineCommand{EngineCommand::Connect{"123 456 789", std::nullopt}};
  });
}

TEST_F(PageWindow, EveryScreenAtBothSizesIsReadableAndHomeFitsTheWindow) {
  run([&](Page& p) {
    for (const int width : {1120, 640}) {
      SCOPED_TRACE(width);
      const std::string w = std::to_string(width);
      p.resize(width, 760);

      // Home with two recent cards: at the default size nothing scrolls, neither page nor screen.
      const auto home = p.shot("home-" + w);
      const std::string scroll = p.js(
          "const h = document.getElementById('home');"
          "return [document.scrollingElement.scrollHeight - innerHeight, h.scrollHeight - h.clientHeight]");
      if (width == 1120) EXPECT_EQ(scroll, "[0,0]");
      else EXPECT_EQ(json::parse(scroll)[0], 0) << scroll;
      {
        // The unchecked-looking parts of the page are dark boxes: the unattended check box is checked
        // (accent), the password field dark with readable text.
        Picture pic(home);
        ASSERT_TRUE(pic.ok());
        const auto field = background_and_text(pic, p.box("#unattended-pass"));
        EXPECT_LT(luminance(field.first), 0.05);
      }

      // Connecting.
      p.js("const f = document.getElementById('remote-id'); f.value = '123 456 789'; f.focus();");
      p.js("document.getElementById('connect').click()");
      ASSERT_TRUE(p.until("!document.getElementById('connect-overlay').classList.contains('hidden')"));
      p.shot("connecting-" + w);
      p.js("document.getElementById('connect-cancel').click()");
      ASSERT_TRUE(p.until("document.getElementById('connect-overlay').classList.contains('hidden')"));

      // An incoming request over Home.
      p.emit({{"type", "incoming"}, {"session_id", "s-1"}, {"hostname", "workstation"}, {"from_display", "555 666 777"}});
      ASSERT_TRUE(p.until("!document.getElementById('incoming').classList.contains('hidden')"));
      p.shot("incoming-" + w);
      p.js("document.getElementById('deny').click()");
      ASSERT_TRUE(p.until("document.getElementById('incoming').classList.contains('hidden')"));

      // The Session screen with its toolbar and a picture.
      p.emit({{"type", "session_started"}, {"role", "viewer"}, {"peer_display", "987 654 321"}});
      ASSERT_TRUE(p.until("!document.getElementById('session').classList.contains('hidden')"));
      const std::string jpeg = json::parse(p.js(
          "const c = document.createElement('canvas'); c.width = 1280; c.height = 720;"
          "const g = c.getContext('2d');"
          "for (let i = 0; i < 8; i++) { g.fillStyle = `hsl(${i * 45}, 60%, 45%)`; g.fillRect(i * 160, 0, 160, 720); }"
          "g.fillStyle = '#fff'; g.font = '64px sans-serif'; g.fillText('remote screen', 420, 380);"
          "return c.toDataURL('image/jpeg', 0.8).split(',')[1];"));
      p.emit({{"type", "frame"}, {"mime", "image/jpeg"}, {"data_b64", jpeg}, {"width", 1280}, {"height", 720}});
      p.emit({{"type", "cursor"}, {"x", 0.45}, {"y", 0.4}});
      EXPECT_TRUE(p.until("document.getElementById('screen').getContext('2d').getImageData(10, 10, 1, 1).data[3] === 255"))
          << "the picture was drawn";
      const auto session = p.shot("session-" + w);
      {
        Picture pic(session);
        ASSERT_TRUE(pic.ok());
        for (const std::string sel : {"#view-mode", "#zoom", "#display-sel", "#quality-sel"}) {
          const auto [bg, text] = background_and_text(pic, p.box(sel));
          EXPECT_LT(luminance(bg), 0.05) << sel << ": a dark box, not the toolkit's light one";
          EXPECT_GE(contrast(bg, text), 7.0) << sel << ": its text stands out from its background";
        }
        for (const std::string sel : {"#view-only"}) {  // unchecked: a dark box, not a white square
          const auto b = p.box(sel);
          EXPECT_LT(luminance(pic.at(static_cast<int>(b[0] + b[2] / 2), static_cast<int>(b[1] + b[3] / 2))), 0.05) << sel;
        }
      }

      // The Closed overlay once the session has ended.
      p.emit({{"type", "session_ended"}, {"reason", "The other computer disconnected."}});
      ASSERT_TRUE(p.until("!document.getElementById('closed-overlay').classList.contains('hidden')"));
      p.shot("closed-" + w);
      p.js("document.getElementById('closed-dismiss').click()");
      EXPECT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'"))
          << "the pill tells the truth again once the overlay is dismissed";
      engine_.drain();
    }
  });
}

TEST_F(PageWindow, KeysStayInTheOverlayAndASecondEnterConnectsNoMore) {
  run([&](Page& p) {
    engine_.drain();
    p.js("window.__keys = []; document.addEventListener('keydown', (e) => __keys.push([e.key, e.code, e.shiftKey].join('/')), true);"
         "const f = document.getElementById('remote-id'); f.value = '123 456 789'; f.focus();");
    p.keys("Return Return");
    ASSERT_TRUE(p.until("__keys.length === 2")) << p.js("return __keys");
    EXPECT_EQ(p.js("return document.getElementById('connect-busy-text').textContent"),
              "\"Connecting to 123 456 789\u2026 Waiting for the other computer to accept.\"");
    // The page's calls come in order with its answers: once a round trip is back after the first
    // connect arrived, a second one would have arrived too.
    std::vector<EngineCommand> sent;
    ASSERT_TRUE(p.h.wait_until([&] {
      for (auto& c : engine_.drain()) sent.push_back(std::move(c));
      return connects(sent) >= 1;
    }));
    p.js("return 1");
    for (auto& c : engine_.drain()) sent.push_back(std::move(c));
    EXPECT_EQ(connects(sent), 1u) << "one connect_to for two presses of Enter";

    // Tab and Shift+Tab never leave the overlay for the fields behind it.
    const std::string inside = "document.getElementById('connect-overlay').contains(document.activeElement)";
    for (const std::string key : {"Tab", "Tab", "Tab", "shift+Tab", "Tab"}) {
      const std::string n = p.js("return __keys.length");
      p.keys(key);
      ASSERT_TRUE(p.until("__keys.length > " + n));
      EXPECT_EQ(p.js("return " + inside), "true")
          << key << " moved the focus to " << p.js("return document.activeElement.id") << p.js("return __keys");
    }
    EXPECT_EQ(p.js("return document.activeElement.id"), "\"connect-cancel\"");
    // A click where the password field lies reaches nothing under the overlay.
    const auto b = p.box("#remote-pass");
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(p.h.window())));
    const std::string click = "timeout 20 xdotool mousemove --window " + std::to_string(xid) + " " +
                              std::to_string(static_cast<int>(b[0] + 20)) + " " +
                              std::to_string(static_cast<int>(b[1] + b[3] / 2)) + " click 1";
    p.js("window.__clicks = 0; document.addEventListener('mousedown', () => __clicks++, true);");
    ASSERT_EQ(std::system(click.c_str()), 0);
    ASSERT_TRUE(p.until("__clicks > 0"));
    EXPECT_EQ(p.js("return " + inside), "true");
    p.keys("Tab");
    EXPECT_TRUE(p.until(inside));

    // Enter on Cancel ends the connect; the pill reads "Ready" again and the page is live.
    p.js("document.getElementById('connect-cancel').focus()");
    p.keys("Return");
    ASSERT_TRUE(p.until("document.getElementById('connect-overlay').classList.contains('hidden')"));
    EXPECT_EQ(p.js("return document.getElementById('status').textContent"), "\"Ready\"");
    EXPECT_EQ(p.js("return document.activeElement.id"), "\"remote-id\"");
  });
}

// A picture of one colour as JPEG Base64, made by the page's own canvas.
std::string jpeg_of(Page& p, int width, int height, const std::string& colour) {
  return json::parse(p.js("const c = document.createElement('canvas'); c.width = " + std::to_string(width) +
                          "; c.height = " + std::to_string(height) +
                          "; const g = c.getContext('2d'); g.fillStyle = '" + colour +
                          "'; g.fillRect(0, 0, c.width, c.height);"
                          "return c.toDataURL('image/jpeg', 0.9).split(',')[1];"))
      .get<std::string>();
}

// The canvas as the page holds it: [width, height, pixels drawn at all, r, g, b at 5,5].
const char* const kCanvasState =
    "const c = document.getElementById('screen'); const g = c.getContext('2d');"
    "const all = g.getImageData(0, 0, c.width, c.height).data; let drawn = 0;"
    "for (let i = 3; i < all.length; i += 4) if (all[i] !== 0) drawn++;"
    "const at = g.getImageData(5, 5, 1, 1).data; return [c.width, c.height, drawn, at[0], at[1], at[2]];";

bool near(int a, int b) { return std::abs(a - b) <= 24; }

TEST_F(PageWindow, ANewSessionStartsBlankAndNothingOfTheEndedOneStaysDrawn) {
  using orvanel_protocol::messages::Role;
  run([&](Page& p) {
    auto send = [&](CoreEvent::Frame f) { ASSERT_TRUE(engine_.events.send(CoreEvent{std::move(f)})); };
    auto state = [&] { return json::parse(p.js(kCanvasState)).get<std::vector<int>>(); };
    // Events reach the page in the order sent: once this status shows, everything before it has.
    int marks = 0;
    auto delivered = [&] {
      const std::string text = "mark " + std::to_string(++marks);
      ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::Status{text}}));
      ASSERT_TRUE(p.until("document.getElementById('status').textContent === '" + text + "'"));
    };
    const std::string red = jpeg_of(p, 640, 360, "#e02020");
    const std::string green = jpeg_of(p, 800, 450, "#20c040");

    // Session 1 shows its picture and the remote cursor.
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionStarted{Role::Viewer, "111 111 111"}}));
    send({"image/jpeg", red, 640, 360});
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::Cursor{0.5f, 0.5f}}));
    ASSERT_TRUE(p.until("document.getElementById('screen').width === 640")) << p.js(kCanvasState);
    auto s = state();
    EXPECT_EQ(s[2], 640 * 360);
    EXPECT_TRUE(near(s[3], 0xe0) && near(s[4], 0x20) && near(s[5], 0x20)) << p.js(kCanvasState);
    p.shot("picture-session-1");

    // It ends: the canvas is blank at its start size, the marker gone; a late picture is not taken.
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionEnded{"The other computer disconnected."}}));
    ASSERT_TRUE(p.until("!document.getElementById('home').classList.contains('hidden')"));
    EXPECT_EQ(state(), (std::vector<int>{1280, 720, 0, 0, 0, 0}));
    EXPECT_EQ(p.js("return document.getElementById('remote-cursor').classList.contains('hidden')"), "true");
    send({"image/jpeg", red, 640, 360});
    delivered();
    p.js("await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))");
    EXPECT_EQ(state(), (std::vector<int>{1280, 720, 0, 0, 0, 0})) << "a picture of the ended session was drawn";

    // Session 2 starts blank: the view shows the canvas's black background, no red.
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionStarted{Role::Viewer, "222 222 222"}}));
    ASSERT_TRUE(p.until("document.getElementById('session-label').textContent === 'Connected to 222 222 222'"));
    EXPECT_EQ(state(), (std::vector<int>{1280, 720, 0, 0, 0, 0}));
    {
      const auto file = p.shot("picture-session-2-before-its-first");
      Picture pic(file);
      ASSERT_TRUE(pic.ok());
      const auto b = p.box("#screen");
      ASSERT_GT(b[2], 100);
      ASSERT_GT(b[3], 50);
      for (int j = 1; j < 8; ++j) {
        for (int i = 1; i < 8; ++i) {
          const int x = static_cast<int>(b[0] + b[2] * i / 8), y = static_cast<int>(b[1] + b[3] * j / 8);
          if (x >= pic.width() || y >= pic.height()) continue;
          EXPECT_EQ(pic.at(x, y), (std::array<int, 3>{0, 0, 0})) << "the view at " << x << "," << y;
        }
      }
    }

    // Its first picture is drawn.
    send({"image/jpeg", green, 800, 450});
    ASSERT_TRUE(p.until("document.getElementById('screen').width === 800")) << p.js(kCanvasState);
    s = state();
    EXPECT_EQ(s[2], 800 * 450);
    EXPECT_TRUE(near(s[3], 0x20) && near(s[4], 0xc0) && near(s[5], 0x40)) << p.js(kCanvasState);
    p.shot("picture-session-2");
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionEnded{"Disconnected"}}));
    ASSERT_TRUE(p.until("!document.getElementById('home').classList.contains('hidden')"));
  });
}

// Runs `command` beside the main loop (a clipboard owner in this process must go on answering)
// and waits for its end while pumping; its exit status, or -1 when it never ended.
int run_beside(Page& p, const std::string& command) {
  static int runs = 0;
  const std::string rc = (kShots / ("rc-" + std::to_string(::getpid()) + "-" + std::to_string(++runs))).string();
  std::filesystem::create_directories(kShots);
  std::filesystem::remove(rc);
  if (std::system(("(" + command + "; echo $? > " + rc + ".tmp && mv " + rc + ".tmp " + rc + ") &").c_str()) != 0) return -1;
  if (!p.h.wait_until([&] { return std::filesystem::exists(rc); }, 60)) return -1;
  std::ifstream in(rc);
  int status = -1;
  in >> status;
  std::filesystem::remove(rc);
  return status;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string status_of(Page& p) { return json::parse(p.js("return document.getElementById('status').textContent")); }

// A text of `size` bytes with UTF-8 and a line break inside, so that a cut or a mix-up shows.
std::string clip_text(std::size_t size, char seed) {
  std::string t(size, ' ');
  for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  const std::string inside = "\xc3\xa9 line\nnext";
  if (size > 2 * inside.size()) t.replace(size / 2, inside.size(), inside);
  return t;
}

// Send and Get clipboard in the real window at each size: Send reads what a paste gives (an
// xclip owner offering UTF8_STRING) and hands it whole to the session, or refuses it before
// sending; Get writes the remote text to this computer's clipboard.
TEST_F(PageWindow, ClipboardBothWaysAt60KiB70KiB1MiBAnd2MiB) {
  run([&](Page& p) {
    p.emit({{"type", "session_started"}, {"role", "viewer"}, {"peer_display", "987 654 321"}});
    ASSERT_TRUE(p.until("!document.getElementById('session').classList.contains('hidden')"));
    const std::filesystem::path in = kShots / ("clip-in-" + std::to_string(::getpid()));
    const std::filesystem::path out = kShots / ("clip-out-" + std::to_string(::getpid()));
    const struct {
      const char* name;
      std::size_t size;
      bool fits;
    } sizes[] = {{"60KiB", 60 << 10, true}, {"70KiB", 70 << 10, true}, {"1MiB", 1 << 20, true}, {"2MiB", 2 << 20, false}};
    for (const auto& c : sizes) {
      SCOPED_TRACE(c.name);
      // Send clipboard.
      const std::string text = clip_text(c.size, 's');
      std::ofstream(in, std::ios::binary) << text;
      ASSERT_EQ(run_beside(p, "xclip -i -selection clipboard -t UTF8_STRING < " + in.string() + " 2>/dev/null"), 0);
      // The new owner may not have taken the clipboard from the last one yet on a busy machine.
      bool owned = false;
      for (int i = 0; i < 30 && !owned; ++i) {
        owned = run_beside(p, "xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | cmp -s - " + in.string()) == 0;
      }
      ASSERT_TRUE(owned) << "the clipboard never held the new text";
      engine_.drain();
      p.js("document.getElementById('status').textContent = ''; document.getElementById('send-clip').click()");
      ASSERT_TRUE(p.until("document.getElementById('status').textContent !== ''", 30));
      std::vector<EngineCommand> sent;
      if (c.fits) {
        EXPECT_EQ(status_of(p), "Clipboard sent to remote");
        ASSERT_TRUE(p.h.wait_until([&] {
          for (auto& cmd : engine_.drain()) sent.push_back(std::move(cmd));
          return !sent.empty();
        }, 30));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_TRUE(sent[0] == (EngineCommand{EngineCommand::SendInput{
                                   orvanel_protocol::messages::InputEvent{
                                       orvanel_protocol::messages::InputEvent::ClipboardSet{text}}}}))
            << "the text reached the session whole";
      } else {
        EXPECT_EQ(status_of(p), "The clipboard is too large to send (over 1 MiB).");
        p.js("return 1");  // a round trip: a command sent before it would be here now
        EXPECT_TRUE(engine_.drain().empty()) << "nothing was sent";
      }
      p.shot(std::string("clipboard-send-") + c.name);

      // Get clipboard: the host's answer comes as an event (or, over 1 MiB, as the engine's word).
      const std::string remote = clip_text(c.size, 'g');
      if (c.fits) {
        p.emit({{"type", "clipboard"}, {"text", remote}});
        ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Remote clipboard copied'"));
        ASSERT_EQ(run_beside(p, "timeout 30 xclip -o -selection clipboard -t UTF8_STRING > " + out.string() + " 2>/dev/null"), 0);
        EXPECT_TRUE(read_file(out) == remote) << "a paste here gives the remote text whole (" << read_file(out).size()
                                              << " of " << remote.size() << " bytes)";
      } else {
        p.emit({{"type", "status"}, {"text", "The remote clipboard is too large to copy (over 1 MiB)."}});
        ASSERT_TRUE(p.until("document.getElementById('status').textContent.startsWith('The remote clipboard is too')"));
      }
      p.shot(std::string("clipboard-get-") + c.name);
    }
    p.emit({{"type", "status"}, {"text", "The remote clipboard holds no text that can be copied."}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent.startsWith('The remote clipboard holds no text')"));
    p.shot("clipboard-get-no-text");
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    p.emit({{"type", "session_ended"}, {"reason", "Disconnected"}});
    ASSERT_TRUE(p.until("!document.getElementById('home').classList.contains('hidden')"));
  });
}

// Records the width of the canvas each picture is drawn at, and counts the Blobs the page makes.
const char* const kDrawRecorder =
    "window.__drawn = []; const draw = CanvasRenderingContext2D.prototype.drawImage;"
    "CanvasRenderingContext2D.prototype.drawImage = function (...a) {"
    "  const r = draw.apply(this, a); if (this.canvas.id === 'screen') __drawn.push(this.canvas.width); return r; };"
    "window.__blobs = 0; const RealBlob = window.Blob;"
    "window.Blob = class extends RealBlob { constructor(...a) { super(...a); window.__blobs++; } };"
    "return null;";

TEST_F(PageWindow, AStreamOfPicturesIsDrawnInOrderAndABrokenPictureIsDropped) {
  using orvanel_protocol::messages::Role;
  run([&](Page& p) {
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionStarted{Role::Viewer, "111 111 111"}}));
    ASSERT_TRUE(p.until("document.getElementById('session-label').textContent === 'Connected to 111 111 111'"));
    p.js(kDrawRecorder);
    // Each picture has its own width, so the drawn widths tell the order; a broken picture of
    // width 999 sits in the middle of the stream, and the last one is green.
    std::vector<std::string> pictures;
    for (int i = 0; i < 12; ++i) pictures.push_back(jpeg_of(p, 320 + 8 * i, 180, i % 2 ? "#3060d0" : "#d08030"));
    const std::string green = jpeg_of(p, 480, 270, "#20c040");
    for (int i = 0; i < 12; ++i) {
      if (i == 6) {
        ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", "bm90IGEgcGljdHVyZQ==", 999, 180}}));
      }
      ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", pictures[static_cast<std::size_t>(i)],
                                                                 static_cast<std::uint32_t>(320 + 8 * i), 180}}));
      if (i % 3 == 0) {
        ASSERT_TRUE(p.until("__drawn.length > 0 && __drawn[__drawn.length - 1] === " + std::to_string(320 + 8 * i)));
      }
    }
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", green, 480, 270}}));
    ASSERT_TRUE(p.until("document.getElementById('screen').width === 480")) << p.js(kCanvasState);

    const auto drawn = json::parse(p.js("return __drawn")).get<std::vector<int>>();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 480) << "the newest picture is the one left shown";
    EXPECT_EQ(std::adjacent_find(drawn.begin(), drawn.end(), std::greater_equal<int>()), drawn.end())
        << "each picture drawn once, in the order sent: " << p.js("return __drawn");
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 999), 0) << "the broken picture was drawn";
    EXPECT_EQ(p.js("return __blobs"), "0") << "a picture went through a Blob";

    // The page's own picture of itself, and the X window's pixels as the X server holds them
    // (what the user sees): both show the last picture, green across the canvas's box.
    p.shot("picture-stream-last");
    const auto b = p.box("#screen");
    const auto green_on_screen = [&](bool report) {
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(p.h.window()));
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
      if (shot == nullptr) return false;
      const auto file = kShots / "page-picture-stream-last-x-window.png";
      gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
      g_object_unref(shot);
      Picture pic(file);
      bool all = pic.ok();
      for (int j = 1; j < 4 && all; ++j) {
        for (int i = 1; i < 4 && all; ++i) {
          const int x = static_cast<int>(b[0] + b[2] * i / 4), y = static_cast<int>(b[1] + b[3] * j / 4);
          const auto c = x < pic.width() && y < pic.height() ? pic.at(x, y) : std::array<int, 3>{-99, -99, -99};
          all = near(c[0], 0x20) && near(c[1], 0xc0) && near(c[2], 0x40);
          if (!all && report) {
            ADD_FAILURE() << "the X window at " << x << "," << y << ": " << c[0] << "," << c[1] << "," << c[2];
          }
        }
      }
      return all;
    };
    if (!p.h.wait_until([&] { return green_on_screen(false); }, 20)) {
      green_on_screen(true);
    }
    ASSERT_TRUE(engine_.events.send(CoreEvent{CoreEvent::SessionEnded{"Disconnected"}}));
    ASSERT_TRUE(p.until("!document.getElementById('home').classList.contains('hidden')"));
  });
}

// What the pill and the banner say follows what holds: the display's warning stays after
// registering, an incoming prompt and Deny replace "Address copied", a reconnection during a
// session leaves the session's state, and a connect to this computer's own address says so.
TEST_F(PageWindow, ThePillAndTheBannerTellWhatHolds) {
  run([&](Page& p) {
    const std::string wayland =
        "This Linux session is Wayland. Hosting (screen capture and input injection) requires an X11 session for "
        "this MVP. You can still view remote machines. Log in with an X11 session, or use XWayland-based "
        "environments.";
    p.emit({{"type", "display_warning"}, {"message", wayland}});
    p.emit({{"type", "status"}, {"text", "Reconnecting\u2026"}});
    ASSERT_TRUE(p.until("document.querySelectorAll('.recent-status.online').length === 0"))
        << "no card says Online while the service is unreachable";
    p.emit({{"type", "error"}, {"message", "Could not reach the connection service. Check your internet and try again."}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent.startsWith('Could not reach')"));
    p.shot("warning-with-the-service-down");
    p.emit({{"type", "registered"}, {"id", "123456789"}, {"display", "123 456 789"}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'"));
    EXPECT_EQ(p.js("return [document.getElementById('warning').classList.contains('hidden'), "
                   "document.getElementById('warning').textContent]"),
              json::array({false, wayland}).dump());
    p.shot("warning-after-registering");

    // Address copied, then an incoming prompt; Deny.
    const auto copy = [&] {
      const auto b = p.box("#copy");
      const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(p.h.window())));
      const std::string click = "timeout 20 xdotool mousemove --window " + std::to_string(xid) + " " +
                                std::to_string(static_cast<int>(b[0] + b[2] / 2)) + " " +
                                std::to_string(static_cast<int>(b[1] + b[3] / 2)) + " click 1";
      ASSERT_EQ(std::system(click.c_str()), 0);
      ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Address copied'"));
    };
    copy();
    p.emit({{"type", "incoming"}, {"session_id", "s-1"}, {"hostname", "workstation"}, {"from_display", "555 666 777"}});
    ASSERT_TRUE(p.until("!document.getElementById('incoming').classList.contains('hidden')"));
    EXPECT_EQ(status_of(p), "Ready");
    p.shot("pill-with-an-incoming-prompt");
    p.js("document.getElementById('status').textContent = 'Address copied'");  // as if copied just before
    p.js("document.getElementById('deny').click()");
    ASSERT_TRUE(p.until("document.getElementById('incoming').classList.contains('hidden')"));
    EXPECT_EQ(status_of(p), "Ready");
    p.shot("pill-after-deny");

    // A session as host, the service lost and found again while it runs.
    copy();
    p.emit({{"type", "session_started"}, {"role", "host"}, {"peer_display", "555 666 777"}});
    p.emit({{"type", "status"}, {"text", "Connecting\u2026"}});
    p.emit({{"type", "status"}, {"text", "Connected"}});
    p.emit({{"type", "status"}, {"text", "Reconnecting\u2026"}});
    p.emit({{"type", "status"}, {"text", "Getting your address\u2026"}});
    p.emit({{"type", "registered"}, {"id", "123456789"}, {"display", "123 456 789"}});
    p.emit({{"type", "status"}, {"text", "Connected"}});
    p.emit({{"type", "status"}, {"text", "mark"}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'mark'"));
    p.emit({{"type", "status"}, {"text", "Connected"}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Connected'"));
    p.shot("pill-after-a-reconnection-during-a-session");
    p.emit({{"type", "session_ended"}, {"reason", "The other computer disconnected."}});
    ASSERT_TRUE(p.until("!document.getElementById('closed-overlay').classList.contains('hidden')"));
    p.js("document.getElementById('closed-dismiss').click()");
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'"));

    // This computer's own address.
    p.js("const f = document.getElementById('remote-id'); f.value = '123 456 789'; f.focus();");
    p.js("document.getElementById('connect').click()");
    ASSERT_TRUE(p.until("!document.getElementById('connect-overlay').classList.contains('hidden')"));
    p.emit({{"type", "error"}, {"message", "That is this computer's own address."}});
    ASSERT_TRUE(p.until("!document.getElementById('connect-fail').classList.contains('hidden')"));
    EXPECT_EQ(p.js("return document.getElementById('connect-fail-text').textContent"),
              json("That is this computer's own address.").dump());
    p.shot("own-address");
    p.js("document.getElementById('connect-dismiss').click()");
    engine_.drain();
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

std::vector<std::string> accepted(const std::vector<EngineCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& c : sent) {
    if (const auto* a = std::get_if<EngineCommand::AcceptSession>(&c.value)) out.push_back(a->session_id);
  }
  return out;
}

// Accept in the real window: clicks carry the time they were made on the page's clock; clicks
// made while the page could not run (its process held) within a second of the prompt's first
// painted frame answer nothing however late they are handled; and the window gaining the focus
// starts the second again.
TEST_F(PageWindow, AcceptAnswersOnlyASecondAfterThePromptWasOnTheScreenAndAfterTheWindowGainsTheFocus) {
  run([&](Page& p) {
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(p.h.window())));
    const auto focus = [&] {
      ASSERT_EQ(std::system(("timeout 20 xdotool windowfocus --sync " + std::to_string(xid)).c_str()), 0);
    };
    // The X focus set on the window: the pointer moving in or out of it changes nothing.
    focus();
    p.js("window.__clicks = []; document.addEventListener('click', (e) => "
         "__clicks.push([e.timeStamp, performance.now(), e.target.id]), true);");
    const auto accept_box = [&] { return p.box("#accept"); };
    const auto click_accept = [&](const std::vector<double>& b, int times) {
      const std::string click = "timeout 20 xdotool mousemove --window " + std::to_string(xid) + " " +
                                std::to_string(static_cast<int>(b[0] + b[2] / 2)) + " " +
                                std::to_string(static_cast<int>(b[1] + b[3] / 2)) + " click --repeat " +
                                std::to_string(times) + " --delay 60 1";
      ASSERT_EQ(std::system(click.c_str()), 0);
    };
    const std::string undimmed = "document.getElementById('accept').getAttribute('aria-disabled') === null";
    // A person clicks a moment after Accept shows in its full colour, not within the same
    // millisecond. A click's time reaches the page from the X server's clock by way of other
    // clocks, and on a machine that had just stalled it came out 37 and 44 ms before a moment
    // taken before the click: a click at the very moment of the undimming fell inside the second.
    const auto after_a_look = [&] {
      const double seen = std::stod(p.js("return performance.now()"));
      ASSERT_TRUE(p.until("performance.now() >= " + std::to_string(seen + kLookMs)));
    };
    const auto incoming = [&](const std::string& id) {
      p.emit({{"type", "incoming"}, {"session_id", id}, {"hostname", "workstation"}, {"from_display", "555 666 777"}});
      ASSERT_TRUE(p.until("!document.getElementById('incoming').classList.contains('hidden')"));
    };

    // A click once the second is over answers, and its time lies between the moments around it.
    incoming("s-1");
    ASSERT_TRUE(p.until(undimmed));
    after_a_look();
    const double before = std::stod(p.js("return performance.now()"));
    click_accept(accept_box(), 1);
    ASSERT_TRUE(p.until("__clicks.length === 1"));
    const auto stamps = json::parse(p.js("return __clicks[0]"));
    // Another clock (the X server's, the wall clock) is hours or years off, not a quarter second.
    EXPECT_GE(stamps[0].get<double>(), before - kClockSlackMs) << "a click's time on another clock than the page's";
    EXPECT_LE(stamps[0].get<double>(), stamps[1].get<double>() + kClockSlackMs);
    ASSERT_TRUE(p.until("document.getElementById('incoming').classList.contains('hidden')"));
    EXPECT_EQ(accepted(engine_.drain()), std::vector<std::string>{"s-1"});

    // The prompt painted, then the page held: three clicks on Accept at once, handled 1.5 s later.
    incoming("s-2");
    const auto b = accept_box();
    ASSERT_TRUE(p.until("new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(true))))"));
    const auto page = page_process();
    ASSERT_TRUE(page.has_value()) << "no page process found";
    ASSERT_EQ(kill(*page, SIGSTOP), 0);
    click_accept(b, 3);
    p.h.pump(1.5);
    ASSERT_EQ(kill(*page, SIGCONT), 0);
    ASSERT_TRUE(p.until("__clicks.length === 4")) << p.js("return __clicks");
    ASSERT_TRUE(p.until(undimmed));
    p.shot("prompt-after-clicks-made-while-the-page-was-held");
    EXPECT_EQ(accepted(engine_.drain()), std::vector<std::string>{}) << "a click within the second answered";
    EXPECT_EQ(p.js("return document.getElementById('incoming').classList.contains('hidden')"), "false");

    // Another window takes the focus, then this one gets it back: Accept dims for a second again.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
    gtk_window_move(GTK_WINDOW(other), 0, 0);
    gtk_widget_show_all(other);
    ASSERT_TRUE(p.h.wait_until([&] { return gtk_widget_get_mapped(other); }, 30));
    const std::string other_xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(other)));
    ASSERT_TRUE(p.h.wait_until(
        [&] { return std::system(("timeout 20 xdotool windowfocus --sync " + other_xid).c_str()) == 0; }, 30));
    ASSERT_TRUE(p.h.wait_until([&] { return !gtk_window_is_active(p.h.window()); }, 30));
    p.js("window.__focused = 0; window.addEventListener('focus', () => __focused++);");
    focus();
    ASSERT_TRUE(p.until("__focused > 0")) << "the page was not told of the focus";
    EXPECT_EQ(p.js("return document.getElementById('accept').getAttribute('aria-disabled')"), "\"true\"");
    p.shot("prompt-dimmed-again-when-the-window-gains-the-focus");
    click_accept(b, 1);
    ASSERT_TRUE(p.until("__clicks.length === 5"));
    ASSERT_TRUE(p.until(undimmed));
    EXPECT_EQ(accepted(engine_.drain()), std::vector<std::string>{}) << "a click right after the focus answered";
    after_a_look();
    click_accept(b, 1);
    ASSERT_TRUE(p.until("document.getElementById('incoming').classList.contains('hidden')"));
    EXPECT_EQ(accepted(engine_.drain()), std::vector<std::string>{"s-2"});
    gtk_widget_destroy(other);
  });
}

// A session ends once, and only this computer's own session raises the window: a second end of
// a session already ended shows nothing and leaves the user in the window they work in; the end
// of the live session and the failure of this computer's own connect bring the window forward.
TEST_F(PageWindow, ASessionEndsOnceAndOnlyThisComputersOwnSessionRaisesTheWindow) {
  run([&](Page& p) {
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
    gtk_window_move(GTK_WINDOW(other), 0, 0);
    gtk_widget_show_all(other);
    ASSERT_TRUE(p.h.wait_until([&] { return gtk_widget_get_mapped(other); }, 30));
    const std::string other_xid = std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(other)));
    const auto work_elsewhere = [&] {
      gtk_window_set_urgency_hint(p.h.window(), FALSE);
      ASSERT_TRUE(p.h.wait_until(
          [&] { return std::system(("timeout 20 xdotool windowfocus --sync " + other_xid).c_str()) == 0; }, 30));
      ASSERT_TRUE(p.h.wait_until([&] { return !gtk_window_is_active(p.h.window()); }, 30));
    };
    // A raise ends in the request for the user's attention, which stays while the user is
    // elsewhere (without a window manager, nothing hands this window the focus).
    const auto raised = [&] { return gtk_window_get_urgency_hint(p.h.window()) == TRUE; };
    const std::string closed_shows = "!document.getElementById('closed-overlay').classList.contains('hidden')";

    // The live session ends: the Closed overlay, and the window comes forward.
    work_elsewhere();
    p.emit({{"type", "session_started"}, {"role", "host"}, {"peer_display", "555 666 777"}});
    p.emit({{"type", "session_ended"}, {"reason", "The connection to the other computer was lost."}});
    ASSERT_TRUE(p.until(closed_shows));
    EXPECT_TRUE(p.h.wait_until(raised, 30)) << "the end of the live session did not raise the window";
    p.js("document.getElementById('closed-dismiss').click()");
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'"));

    // The other side's Disconnect arrives after the loss, and an end for a request this computer
    // never held: nothing shows, the window stays behind.
    work_elsewhere();
    p.emit({{"type", "session_ended"}, {"reason", "The other computer disconnected."}});
    p.emit({{"type", "session_ended"}, {"reason", "The other computer disconnected."}});
    p.emit({{"type", "status"}, {"text", "mark"}});
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'mark'"));
    // Window operations as many as a raise takes, one after the other: a raise begun by the ends
    // above would be over once they are.
    EXPECT_EQ(p.js("for (let i = 0; i < 6; i++) await window.__orvanel.window.isFullscreen(); return true"), "true");
    EXPECT_FALSE(raised()) << "an end of no session of this computer's raised the window";
    EXPECT_FALSE(gtk_window_is_active(p.h.window()));
    EXPECT_EQ(p.js("return document.getElementById('closed-overlay').classList.contains('hidden')"), "true")
        << "a second Closed overlay";
    p.shot("no-second-closed-overlay");

    // This computer's own connect fails: the failure panel, and the window comes forward.
    p.js("const f = document.getElementById('remote-id'); f.value = '987 654 321'; "
         "document.getElementById('connect').click();");
    ASSERT_TRUE(p.until("!document.getElementById('connect-overlay').classList.contains('hidden')"));
    p.emit({{"type", "session_ended"}, {"reason", "The other computer did not accept in time."}});
    ASSERT_TRUE(p.until("!document.getElementById('connect-fail').classList.contains('hidden')"));
    EXPECT_TRUE(p.h.wait_until(raised, 30)) << "the failure of this computer's own connect did not raise the window";
    p.shot("own-connect-failed-window-raised");
    engine_.drain();
    gtk_widget_destroy(other);
  });
}

// A viewer on Wayland, with the real engine and the real connection service on loopback: the
// display's warning shown at start is still there once the address has come.
TEST(PageWindowWayland, TheDisplayWarningStaysAfterRegistering) {
  const std::string tag = std::to_string(::getpid());
  const auto dir = std::filesystem::temp_directory_path() / ("orvanel-wayland-" + tag);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "data");
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  const std::string pid_file = (dir / "server.pid").string();
  ASSERT_EQ(std::system((std::string(ORVANEL_SERVER_BIN) + " --listen 127.0.0.1 --port " + std::to_string(port) +
                         " --data-dir " + (dir / "service").string() + " > " + (dir / "server.log").string() +
                         " 2>&1 & echo $! > " + pid_file)
                            .c_str()),
            0);
  const auto stop_server = [&] {
    std::ifstream in(pid_file);
    long pid = 0;
    if (in >> pid && pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  };
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("ORVANEL_SERVER", ("ws://127.0.0.1:" + std::to_string(port) + "/ws").c_str(), 1);
  setenv("ORVANEL_STUN", "stun:127.0.0.1:9", 1);  // nothing leaves this machine
  const std::string old_data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

  const EngineStarter real_engine = [](EngineConfig config, orvanel_core::async::Sender<CoreEvent> events) {
    return orvanel_core::engine::start_engine(std::move(config), std::move(events));
  };
  webview::Builder b = make_builder(real_engine);
  const auto real_setup = [&](webview::AppHandle& app) { setup(app, real_engine); };
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
    Page p{h};
    ASSERT_TRUE(p.until("!document.getElementById('warning').classList.contains('hidden')", 30))
        << "no display warning at start; status: " << p.js("return document.getElementById('status').textContent")
        << ", warning: " << p.js("return document.getElementById('warning').textContent");
    ASSERT_TRUE(p.until("document.getElementById('status').textContent === 'Ready'", 60))
        << "never registered: " << p.js("return document.getElementById('status').textContent");
    EXPECT_EQ(p.js("return /^\\d{3} \\d{3} \\d{3}$/.test(document.getElementById('my-id').textContent)"), "true");
    EXPECT_EQ(p.js("return document.getElementById('warning').classList.contains('hidden')"), "false");
    EXPECT_EQ(p.js("return document.getElementById('warning').textContent.startsWith('This Linux session is Wayland.')"),
              "true");
    p.shot("wayland-viewer-registered");
  }, real_setup);
  stop_server();
  unsetenv("XDG_SESSION_TYPE");
  unsetenv("ORVANEL_SERVER");
  unsetenv("ORVANEL_STUN");
  if (old_data.empty()) unsetenv("XDG_DATA_HOME");
  else setenv("XDG_DATA_HOME", old_data.c_str(), 1);
  std::filesystem::remove_all(dir);
  ASSERT_EQ(err, std::nullopt);
}

// The window's first frame, taken at the web view's first draw (before the page has painted
// anything): it has the page's background colour, never the web view's default white.
struct FirstFrame {
  GtkWidget* window = nullptr;
  bool drawn = false;
  bool taken = false;
  std::array<int, 3> centre{};
  std::filesystem::path file;
};

gboolean take_first_frame(gpointer data) {
  auto* f = static_cast<FirstFrame*>(data);
  GdkWindow* gdk = f->window ? gtk_widget_get_window(f->window) : nullptr;
  if (gdk) {
    const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h)) {
      const guchar* px = gdk_pixbuf_get_pixels(pixbuf) + (h / 2) * gdk_pixbuf_get_rowstride(pixbuf) +
                         (w / 2) * gdk_pixbuf_get_n_channels(pixbuf);
      f->centre = {px[0], px[1], px[2]};
      std::filesystem::create_directories(kShots);
      f->file = kShots / "page-first-frame.png";
      gdk_pixbuf_save(pixbuf, f->file.c_str(), "png", nullptr, nullptr);
      g_object_unref(pixbuf);
      f->taken = true;
    }
  }
  return G_SOURCE_REMOVE;
}

TEST(PageWindowStart, TheFirstFrameHasThePagesBackgroundColour) {
  StandInEngine engine;
  FirstFrame first;
  webview::Builder b = make_builder(engine.starter());
  const auto setup_and_watch = [&](webview::AppHandle& app) {
    setup(app, engine.starter());
    // This run's window: the one that no earlier run has marked done.
    WebKitWebView* view = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      if (g_object_get_data(G_OBJECT(l->data), "harness-done") != nullptr || !GTK_IS_BIN(l->data)) continue;
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data)); child && WEBKIT_IS_WEB_VIEW(child)) {
        view = WEBKIT_WEB_VIEW(child);
        first.window = GTK_WIDGET(l->data);
      }
    }
    g_list_free(tops);
    ASSERT_NE(view, nullptr);
    GdkRGBA bg{};
    webkit_web_view_get_background_color(view, &bg);
    EXPECT_EQ(std::lround(bg.red * 255), 0x0c) << "set before the page loads";
    EXPECT_EQ(std::lround(bg.green * 255), 0x11);
    EXPECT_EQ(std::lround(bg.blue * 255), 0x1a);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                             auto* f = static_cast<FirstFrame*>(data);
                             if (!f->drawn) {
                               f->drawn = true;
                               g_idle_add_full(G_PRIORITY_HIGH, take_first_frame, f, nullptr);
                             }
                             return FALSE;
                           }),
                           &first);
  };
  auto err = WebviewHarness::run(b, make_context(embedded_assets()), [&](WebviewHarness& h) {
    ASSERT_TRUE(h.wait_until([&] { return first.taken; }, 20)) << "no first frame";
    EXPECT_EQ(first.centre, (std::array<int, 3>{0x0c, 0x11, 0x1a})) << "see " << first.file;
  }, setup_and_watch);
  ASSERT_EQ(err, std::nullopt);
}

}  // namespace
}  // namespace orvanel_desktop_lib
