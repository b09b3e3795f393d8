// The real window and web view under Xvfb, with a small fixture page.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "webview/app.hpp"

namespace webview_fixture {
const webview::AssetSet& assets();
}

namespace {

// Downloads land in $HOME/Downloads; GLib reads HOME once, so set it before anything runs.
const std::filesystem::path kHome = [] {
  // The process id keeps test processes running side by side out of each other's directories, and
  // the removal clears what an earlier process with the same id left.
  auto home = std::filesystem::temp_directory_path() / ("webview-home-" + std::to_string(getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  // The XDG variables take precedence over HOME, so values inherited from the caller's session
  // would lead out of the temporary directory if they were not replaced too.
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  return home;
}();

// Two parts are relied on below: script-src without 'unsafe-inline' stops the inline script, and
// connect-src 'none' makes a fetch raise the violation event that reveals the policy.
constexpr const char* kCsp = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'none'";

// Builds the configuration shared by the window tests. The title, size and centring are checked
// against the real window, so a change here needs the same change in the first test.
webview::Context fixture_context() {
  webview::Context ctx;
  ctx.config.product_name = "Fixture";
  ctx.config.identifier = "org.example.fixture";
  ctx.config.window.title = "Fixture window";
  ctx.config.window.width = 1120;
  ctx.config.window.height = 760;
  ctx.config.window.center = true;
  ctx.config.content_security_policy = kCsp;
  // Four by four pixels of four bytes each, 64 in all; static, so the bytes outlive this call.
  static const std::uint8_t icon[4 * 4 * 4] = {};
  ctx.default_icon = {4, 4, icon};
  // What is left out matters as much as what is listed: close, minimize, set_title, is_minimized
  // and the app version are missing, and the command test expects each of them to be refused.
  ctx.permissions = {"main",
                     {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|unminimize", "plugin:window|show",
                      "plugin:window|set_focus", "plugin:window|request_user_attention",
                      "plugin:window|is_fullscreen", "plugin:window|set_fullscreen", "plugin:clipboard|read_text"}};
  ctx.assets = webview_fixture::assets();
  return ctx;
}

// Wraps a bridge call so that both outcomes come back as a pair. A success gives ["ok", value]; a
// rejection gives the type of what was thrown and the thing itself, as in ["string", "Command nope
// not found"], which also proves that errors reach the page as plain strings.
[[maybe_unused]] std::string invoke_js(const std::string& call) {
  return "try { return ['ok', await window.__webview." + call + "]; } catch (e) { return [typeof e, e]; }";
}

// One request made by the view. The uri is filled in when loading starts, the rest when it
// finishes; done is set last, once the body has been read.
struct Resource {
  std::string uri, mime, data;
  bool done = false;
};

// Collects in two stages. The setup hook watches the view's resources from the start of the load,
// the body checks the window and waits until each recorded resource has been read, and the
// comparison with the embedded assets follows after run() has returned.
TEST(Window, OpensCentredWithItsTitleSizeIconAndServesEveryAsset) {
  auto resources = std::make_shared<std::vector<std::shared_ptr<Resource>>>();
  webview::Builder b;
  std::string main_csp;
  auto err = WebviewHarness::run(
      b, fixture_context(),
      [&](WebviewHarness& h) {
        EXPECT_STREQ(gtk_window_get_title(h.window()), "Fixture window");
        int w = 0, hgt = 0, x = 0, y = 0;
        gtk_window_get_size(h.window(), &w, &hgt);
        EXPECT_EQ(w, 1120);
        EXPECT_EQ(hgt, 760);
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(h.window())), &x, &y);
        // Expects a screen of 1920 by 1080 and no window manager shifting the window: the origin
        // is then 400, 160.
        EXPECT_EQ(x, (1920 - 1120) / 2);
        EXPECT_EQ(y, (1080 - 760) / 2);
        GdkPixbuf* icon = gtk_window_get_icon(h.window());
        // Inside the lambda a failed ASSERT leaves only the body, so the harness still closes the
        // window and run() returns.
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), 4);
        EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(h.view())));

        EXPECT_EQ(h.js("return window.loadLazy()"), "\"lazy loaded\"");  // a dynamic import
        // The computed colour shows that the stylesheet was not just fetched but applied.
        EXPECT_EQ(h.js("return getComputedStyle(document.body).backgroundColor"), "\"rgb(18, 22, 32)\"");
        // The dash and the accented letter would come out garbled if the text were not decoded as
        // UTF-8.
        EXPECT_EQ(h.js("return document.getElementById('app').textContent"), "\"fixture ready \u2014 caf\u00e9\"");
        EXPECT_EQ(h.js("return window.inlineRan === undefined"), "true");  // the policy holds
        EXPECT_EQ(h.js("try { await import('/assets/missing.js'); return 'loaded'; } catch (e) { return 'refused'; }"),
                  "\"refused\"");

        // The policy the document runs under, as the browser reports it on a violation.
        const std::string policy = h.js(
            "const seen = new Promise((ok) => document.addEventListener('securitypolicyviolation',"
            " (e) => ok([e.violatedDirective, e.originalPolicy]), { once: true }));"
            "fetch('/index.html').catch(() => {}); return await seen;");
        // Kept for after the run; it is the JSON text of a pair, the violated directive and the
        // whole policy.
        main_csp = policy;
        EXPECT_TRUE(h.wait_until([&] {
          for (auto& r : *resources)
            if (!r->done) return false;
          // Without a minimum the wait would succeed on an empty list. Four stands for the
          // document, two scripts and the stylesheet.
          return resources->size() >= 4;
        }));
        ASSERT_TRUE(h.screenshot(test_output_dir() / "webview-window.png"));
      },
      [resources](webview::AppHandle&) {
        GList* tops = gtk_window_list_toplevels();
        // Takes the first toplevel and expects the view to be its direct child, so this hook works
        // only while the application has this one plain window.
        auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(tops->data)));
        g_list_free(tops);
        g_signal_connect(view, "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* res, WebKitURIRequest*, gpointer d) {
                           // Borrowed pointer: the test's own shared_ptr keeps the vector alive
                           // for as long as the view can call back.
                           auto* list = static_cast<std::vector<std::shared_ptr<Resource>>*>(d);
                           // The list and the callbacks share this record. A heap-allocated
                           // shared_ptr travels from the "finished" handler to the data callback,
                           // and the last one deletes it.
                           auto r = std::make_shared<Resource>();
                           r->uri = webkit_web_resource_get_uri(res);
                           list->push_back(r);
                           g_signal_connect(res, "finished", G_CALLBACK(+[](WebKitWebResource* res2, gpointer d2) {
                                              auto* rr = static_cast<std::shared_ptr<Resource>*>(d2);
                                              // There may be no response, for example when a load
                                              // failed; the type is then left empty.
                                              WebKitURIResponse* resp = webkit_web_resource_get_response(res2);
                                              (*rr)->mime = resp ? webkit_uri_response_get_mime_type(resp) : "";
                                              // Reading the body is asynchronous as well, so
                                              // ownership of rr moves on to the next callback and
                                              // it must not be deleted here.
                                              webkit_web_resource_get_data(
                                                  res2, nullptr,
                                                  +[](GObject* o, GAsyncResult* ar, gpointer d3) {
                                                    auto* r3 = static_cast<std::shared_ptr<Resource>*>(d3);
                                                    gsize n = 0;
                                                    guchar* bytes = webkit_web_resource_get_data_finish(
                                                        WEBKIT_WEB_RESOURCE(o), ar, &n, nullptr);
                                                    // On failure the data stays empty, yet done is still
                                                    // set, so the wait in the body ends and the
                                                    // comparison reports the difference.
                                                    if (bytes) (*r3)->data.assign(reinterpret_cast<char*>(bytes), n);
                                                    g_free(bytes);
                                                    (*r3)->done = true;
                                                    delete r3;
                                                  },
                                                  rr);
                                            }),
                                            new std::shared_ptr<Resource>(r));
                         }),
                         resources.get());
      });
  ASSERT_EQ(err, std::nullopt);
  // dump() writes compact JSON without spaces, the same form js() returns, so the two texts can be
  // compared directly.
  EXPECT_EQ(main_csp, nlohmann::json::array({"connect-src", kCsp}).dump());

  const std::map<std::string, std::string> expected_mime = {
      {"app://localhost/index.html", "text/html"},
      {"app://localhost/assets/app.js", "text/javascript"},
      {"app://localhost/assets/lazy.js", "text/javascript"},
      {"app://localhost/assets/style.css", "text/css"},
  };
  std::set<std::string> seen;
  for (auto& r : *resources) {
    auto it = expected_mime.find(r->uri);
    // Other requests of the view are not judged.
    if (it == expected_mime.end()) continue;
    // A set, so a resource requested twice counts once and the final size check really means that
    // all four were seen.
    seen.insert(r->uri);
    EXPECT_EQ(r->mime, it->second) << r->uri;
    const webview::Asset* a = webview_fixture::assets().find(r->uri.substr(std::string("app://localhost").size()));
    ASSERT_NE(a, nullptr);
    // The page must receive the unpacked bytes, whatever form the asset is stored in.
    EXPECT_EQ(r->data, webview::decompress(*a)) << r->uri;
  }
  EXPECT_EQ(seen.size(), expected_mime.size());
}

}  // namespace

namespace {

// Gives one command for each way a handler can end: a value, an error, managed state, an exception
// and not handled. The last becomes "Command ... not found" in the page, and since names are
// compared exactly, "Echo" ends there too.
webview::Reply fixture_handler(webview::Invocation& call) {
  if (call.command() == "echo") return webview::Reply::value(call.args().dump());
  if (call.command() == "fail") return webview::Reply::error("boom \"quoted\"");
  if (call.command() == "state") {
    // Empty when no int is managed; the command test manages 42 in its setup hook.
    auto n = call.state<int>();
    return webview::Reply::value(n ? std::to_string(*n) : "null");
  }
  if (call.command() == "throws") throw std::runtime_error("handler threw");
  return webview::Reply::not_handled();
}

// Runs a table of calls through the real bridge and compares what the page sees. It covers the
// application's own commands, malformed arguments, built-in commands that are not granted, and
// granted ones with good and bad values. Afterwards the effects on the GTK window are checked.
TEST(Window, CommandsAnswerOrRefuseAndOnlyGrantedBuiltInsRun) {
  webview::Builder b;
  b.invoke_handler(fixture_handler);
  auto err = WebviewHarness::run(
      b, fixture_context(),
      [](WebviewHarness& h) {
        // In the first row "d" is undefined and so vanishes when the arguments become JSON, while
        // null survives; U+2028 and the closing script tag must come back unchanged.
        const std::pair<std::string, std::string> cases[] = {
            {"invoke('echo', {a: 1, b: 'x\\u2028</script>', c: null, d: undefined})",
             "[\"ok\",{\"a\":1,\"b\":\"x\u2028</script>\",\"c\":null}]"},
            {"invoke('echo')", R"(["ok",{}])"},
            {"invoke('state')", R"(["ok",42])"},
            {"invoke('fail')", R"(["string","boom \"quoted\""])"},
            {"invoke('throws')", R"(["string","command failed: handler threw"])"},
            {"invoke('nope')", R"(["string","Command nope not found"])"},
            {"invoke('Echo')", R"(["string","Command Echo not found"])"},
            {"invoke('echo', [1, 2])", R"(["string","invalid args for command echo: expected an object"])"},
            {"invoke('echo', 'text')", R"(["string","invalid args for command echo: expected an object"])"},
            {"invoke(7)", R"(["string","invoke: the command name must be a string"])"},
            {"invoke('plugin:window|close')", R"(["string","command plugin:window|close is not allowed"])"},
            {"invoke('plugin:window|minimize')", R"(["string","command plugin:window|minimize is not allowed"])"},
            {"invoke('plugin:window|set_title', {title: 'x'})",
             R"(["string","command plugin:window|set_title is not allowed"])"},
            {"invoke('plugin:window|is_minimized')", R"(["string","command plugin:window|is_minimized is not allowed"])"},
            {"invoke('plugin:app|version')", R"(["string","command plugin:app|version is not allowed"])"},
            {"window.show()", R"(["ok",null])"},
            {"window.unminimize()", R"(["ok",null])"},
            {"window.setFocus()", R"(["ok",null])"},
            {"window.isFullscreen()", R"(["ok",false])"},
            {"window.setFullscreen(false)", R"(["ok",null])"},
            {"window.setFullscreen('yes')",
             R"(["string","invalid args `value` for command `plugin:window|set_fullscreen`: expected a boolean"])"},
            {"window.requestUserAttention('loud')",
             R"(["string","invalid args `value` for command `plugin:window|request_user_attention`: expected \"critical\", \"informational\" or null"])"},
            {"invoke('plugin:event|listen', {})",
             R"(["string","invalid args `event` for command `plugin:event|listen`: expected a string"])"},
        };
        for (const auto& [call, expected] : cases) {
          // Compares parsed values, so escapes and key order do not matter. Parsing without
          // exceptions turns a reply such as "error: timed out" into a discarded value, which
          // fails the comparison and names the call.
          EXPECT_EQ(nlohmann::json::parse(h.js(invoke_js(call)), nullptr, false), nlohmann::json::parse(expected))
              << call;
        }

        EXPECT_EQ(h.js(invoke_js("window.requestUserAttention('critical')")), R"(["ok",null])");
        // The request is visible as the window's urgency hint, which null clears again below.
        EXPECT_TRUE(gtk_window_get_urgency_hint(h.window()));
        EXPECT_EQ(h.js(invoke_js("window.requestUserAttention(null)")), R"(["ok",null])");
        EXPECT_FALSE(gtk_window_get_urgency_hint(h.window()));
        // The refused close from the table must not have touched the window.
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.window())));  // close was refused

        // The bridge object cannot be replaced or changed by page code.
        EXPECT_EQ(h.js("window.__webview = 1; try { window.__webview.invoke = null; } catch (e) {}"
                       " return typeof window.__webview.invoke"),
                  "\"function\"");
      },
      [](webview::AppHandle& app) { app.manage(std::make_shared<int>(42)); });
  ASSERT_EQ(err, std::nullopt);
}

// Tests two barriers one after the other. First navigation to another origin is refused, whether
// the page or the application asks for it; then that barrier is switched off, and the commands of
// the foreign page must be refused by the bridge.
TEST(Window, StaysOnItsOwnOriginAndRefusesForeignPages) {
  webview::Builder b;
  // Counts calls that reach the application's handler; atomic, so the count holds on whatever
  // thread the handler runs.
  std::atomic<int> handled{0};
  b.invoke_handler([&](webview::Invocation& call) {
    ++handled;
    return fixture_handler(call);
  });
  auto err = WebviewHarness::run(b, fixture_context(), [&](WebviewHarness& h) {
    // Copied into a string, because the pointer belongs to the view and need not survive a
    // navigation.
    const std::string own = webkit_web_view_get_uri(h.view());
    EXPECT_EQ(own, "app://localhost/index.html");
    h.js("location.href = 'http://127.0.0.1:9/'; return null;");
    // Assigning location.href only starts a navigation, so the loop has to turn for a while before
    // an unchanged address means anything.
    h.pump(0.5);
    EXPECT_EQ(webkit_web_view_get_uri(h.view()), own);
    // Even the application's own address opens no second window.
    EXPECT_EQ(h.js("return window.open('app://localhost/index.html') === null"), "true");

    // Loading another origin directly is refused too.
    webkit_web_view_load_html(h.view(), "<html><body>foreign</body></html>", "http://127.0.0.1:9/");
    h.pump(0.5);
    EXPECT_EQ(webkit_web_view_get_uri(h.view()), own);

    // Should a foreign page get in all the same (here: with the navigation policy switched off),
    // its calls are refused before anything runs, the application's commands included.
    const guint policy = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    std::vector<gulong> blocked;
    // Finds one unblocked handler at a time. Blocking it takes it out of the next search, so the
    // loop ends with id 0 once no unblocked handler is left.
    for (gulong id = 0; (id = g_signal_handler_find(h.view(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), policy, 0,
                                                 nullptr, nullptr, nullptr)) != 0;) {
      g_signal_handler_block(h.view(), id);
      blocked.push_back(id);
    }
    // With nothing blocked, the policy would still be in force and the second half would test
    // nothing.
    ASSERT_FALSE(blocked.empty());
    webkit_web_view_load_html(h.view(), "<html><body>foreign</body></html>", "http://127.0.0.1:9/");
    // Waits for both conditions, since the address can change while the page is still loading.
    h.wait_until([&] { return webkit_web_view_get_uri(h.view()) != own && !webkit_web_view_is_loading(h.view()); }, 5);
    // Restored before the assertion below, which may leave the body early.
    for (gulong id : blocked) g_signal_handler_unblock(h.view(), id);
    const std::string now = webkit_web_view_get_uri(h.view());
    ASSERT_NE(now, own) << "the foreign page did not load";
    {
      const int before = handled;
      // Posts to the message handler itself instead of going through window.__webview, so the
      // refusal has to come from the native side and not from script in the page.
      const std::string direct =
          "try { return ['ok', await window.webkit.messageHandlers.webviewBridge.postMessage("
          "JSON.stringify({cmd: CMD, args: {}}))]; } catch (e) { return ['refused', String(e.message || e)]; }";
      // One application command and two built-ins that the fixture grants, so only the origin can
      // be the reason for a refusal.
      for (const char* cmd : {"'echo'", "'plugin:window|show'", "'plugin:event|listen'"}) {
        std::string js = direct;
        // The search is case-sensitive: it finds the placeholder CMD and not the key "cmd" before
        // it.
        js.replace(js.find("CMD"), 3, cmd);
        const std::string got = h.js(js);
        // rfind with position 0 is a test for the beginning of the text.
        EXPECT_EQ(got.rfind("[\"refused\",\"command ", 0), 0u) << got;
        EXPECT_NE(got.find("is not allowed from this origin"), std::string::npos) << got;
      }
      // The refusal must come before the handler is called, so the count stays where it was.
      EXPECT_EQ(handled, before);
    }
  });
  ASSERT_EQ(err, std::nullopt);
}

}  // namespace

namespace {

// Follows events through three situations on one page: emitted in setup before anyone listens,
// emitted by another thread while the page listens, and emitted faster than a slow handler can
// take them. The setup hook at the end provides the three early events.
TEST(Window, EventsArriveInOrderEarlyOnesAtTheFirstListenAndFramesAreReplacedUnderBacklog) {
  webview::Builder b;
  auto err = WebviewHarness::run(
      b, fixture_context(),
      [](WebviewHarness& h) {
        // emit() returns false for text that is not exactly one JSON value; "1 2" holds two. The
        // count of 3 below confirms that neither text was queued.
        EXPECT_FALSE(h.app().emit("ev", "{not json"));
        EXPECT_FALSE(h.app().emit("ev", "1 2"));
        h.pump(0.3);  // the early events stay queued: nobody listens yet
        h.js("window.got = []; window.throwerCalls = 0;"
             "window.unlistenEv = await window.__webview.listen('ev', (e) => got.push(e.payload));");
        // Kept until the first listen, then delivered in order.
        EXPECT_TRUE(h.wait_until([&] { return h.js("return got.length") == "3"; }));
        // Added after the early events were delivered, so this handler sees only the 1000 that
        // follow.
        h.js("await window.__webview.listen('ev', () => { window.throwerCalls++; throw new Error('x'); });");
        // The last payload carries a quote, a closing script tag, a backslash and U+2028,
        // characters that break when JSON is pasted carelessly into script.
        EXPECT_EQ(nlohmann::json::parse(h.js("return got")), nlohmann::json::parse("[{\"n\":-3},{\"n\":-2},{\"n\":-1,\"s\":\"\\\"</script>\\\\\u2028\"}]"));

        // The thread works on its own copy of the handle.
        std::thread producer([app = h.app()] {
          for (int i = 0; i < 1000; ++i) app.emit("ev", "{\"n\":" + std::to_string(i) + "}");
        });
        // Three early events and 1000 from the producer.
        EXPECT_TRUE(h.wait_until([&] { return h.js("return got.length") == "1003"; }, 20));
        // Joining after the wait keeps the main loop turning while the producer emits.
        producer.join();
        // Returns the first index that is out of place, or -1; the offset of 3 skips the early
        // events.
        EXPECT_EQ(h.js("for (let i = 0; i < 1000; i++) if (got[i + 3].n !== i) return i; return -1"), "-1");
        EXPECT_EQ(h.js("return window.throwerCalls"), "1000");  // a throwing handler stops nothing

        // A page that falls behind: pending frames give way to the newest; nothing else is lost.
        h.js("window.slow = []; await window.__webview.listen('slow', (e) => {"
             " const end = performance.now() + 5; while (performance.now() < end) {} slow.push(e.payload); });");
        // The frames share one coalescing key, the markers have none. A marker follows each
        // thirtieth frame, at 29, 59 and so on up to 299, which makes ten that must all arrive.
        std::thread frames([app = h.app()] {
          for (int i = 0; i < 300; ++i) {
            app.emit("slow", "{\"frame\":" + std::to_string(i) + "}", "slow-frame");
            if (i % 30 == 29) app.emit("slow", "{\"marker\":" + std::to_string(i) + "}");
          }
        });
        // join() blocks the main loop, so the frames pile up in the queue and replace one another
        // instead of being delivered one by one.
        frames.join();
        // This marker is emitted last, so once it has arrived everything still queued before it
        // has arrived too.
        EXPECT_TRUE(h.wait_until([&] { return h.js("return slow.some((p) => p.marker === 299)") == "true"; }, 20));
        h.pump(0.3);
        const auto slow = nlohmann::json::parse(h.js("return slow"));
        std::vector<int> markers, seen_frames;
        for (const auto& p : slow) {
          if (p.contains("marker")) markers.push_back(p["marker"]);
          if (p.contains("frame")) seen_frames.push_back(p["frame"]);
        }
        EXPECT_EQ(markers, (std::vector<int>{29, 59, 89, 119, 149, 179, 209, 239, 269, 299}));
        ASSERT_FALSE(seen_frames.empty());
        // Fewer than 300 proves that frames were replaced; the two checks after it prove that the
        // newest survived and that none came out of order.
        EXPECT_LT(seen_frames.size(), 300u);
        EXPECT_EQ(seen_frames.back(), 299);
        EXPECT_TRUE(std::is_sorted(seen_frames.begin(), seen_frames.end()));

        // After unlisten nothing more arrives for that name.
        h.js("unlistenEv(); unlistenEv(); await new Promise((r) => setTimeout(r, 50));");
        // The throwing handler still listens to "ev", so an unchanged count shows that the removed
        // handler itself stays silent. Calling unlistenEv twice must do no harm.
        h.app().emit("ev", "{\"late\":true}");
        h.pump(0.3);
        EXPECT_EQ(h.js("return got.length"), "1003");
      },
      [](webview::AppHandle& app) {
        // Negative numbers cannot be confused with the producer's 0 to 999.
        app.emit("ev", R"({"n":-3})");
        app.emit("ev", R"({"n":-2})");
        app.emit("ev", "{\"n\":-1,\"s\":\"\\\"</script>\\\\\u2028\"}");
      });
  ASSERT_EQ(err, std::nullopt);
}

// Clicks the same download link twice and expects two files. The page must stay where it is, and
// the contents are read only after the application has ended.
TEST(Window, DownloadsGoToTheDownloadDirectoryWithoutOverwriting) {
  const auto dir = kHome / "Downloads";
  // Starts without the directory, so the download has to create it.
  std::filesystem::remove_all(dir);
  webview::Builder b;
  auto err = WebviewHarness::run(b, fixture_context(), [&](WebviewHarness& h) {
    const std::string click =
        "const a = document.createElement('a'); a.download = 'shot.png';"
        "a.href = 'data:image/png;base64,iVBORw0KGgo='; document.body.appendChild(a); a.click(); a.remove();";
    h.js(click);
    EXPECT_TRUE(h.wait_until([&] { return std::filesystem::exists(dir / "shot.png"); }));
    h.js(click);
    // The name is taken by now, so the second file gets the suffix -1, as free_destination
    // decides.
    EXPECT_TRUE(h.wait_until([&] { return std::filesystem::exists(dir / "shot-1.png"); }));
    h.pump(0.3);
    EXPECT_EQ(webkit_web_view_get_uri(h.view()), std::string("app://localhost/index.html"));
  });
  ASSERT_EQ(err, std::nullopt);
  for (const char* name : {"shot.png", "shot-1.png"}) {
    std::ifstream in(dir / name, std::ios::binary);
    // The buffer is larger than the eight bytes expected, so a file with extra bytes fails the
    // comparison as well; gcount() then trims it to what was read.
    std::string bytes(16, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(bytes, std::string("\x89PNG\r\n\x1a\n", 8)) << name;
  }
}

}  // namespace
