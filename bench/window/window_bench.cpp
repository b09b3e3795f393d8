// The desktop window's event path and page cost, in the real window with the real page and a
// stand-in engine, under an X server (see bench/README.md):
//
//   window_bench events            frames of 64 KiB .. 1 MiB through the forwarder to the page
//   window_bench cpu [seconds]     the page process's CPU: idle Home, then 1280 x 720 pictures
//   window_bench launches [count]  windows opened one after another, each streaming and typing;
//                                  counts the page processes that ended unexpectedly

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_scene.hpp"
#include "orvanel_core/encode/jpeg_encoder.hpp"
#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/emit_events.hpp"
#include "orvanel_desktop_lib/run.hpp"
#include "stores/crypto.hpp"

namespace {

using orvanel_core::engine::CoreEvent;
using orvanel_core::engine::EngineCommand;
using orvanel_core::engine::EngineConfig;
using orvanel_core::engine::EngineHandle;
using Clock = std::chrono::steady_clock;

// An engine that does no work: the benchmark keeps both channel ends and plays the engine's part
// by sending events itself. No code here reads `commands`, so whatever the page asks for stays
// unanswered.
struct StandIn {
  orvanel_core::async::Receiver<EngineCommand> commands;
  orvanel_core::async::Sender<CoreEvent> events;
  // The returned function captures `this`, so the StandIn must stay in place and outlive the
  // window run. Each call of that function replaces both channel ends, and `events` is usable only
  // once the shell has called it.
  orvanel_desktop_lib::EngineStarter starter() {
    return [this](EngineConfig, orvanel_core::async::Sender<CoreEvent> ev) {
      events = std::move(ev);
      auto [tx, rx] = orvanel_core::async::make_channel<EngineCommand>();
      commands = std::move(rx);
      return EngineHandle{std::move(tx)};
    };
  }
};

// The running window, driven from inside its own main loop.
struct Window {
  // Both pointers stay null until the setup callback in run_window finds the new window.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;
  int page_ends = 0;

  // Runs the GTK main loop by hand until `pred` holds, so it belongs on the main thread. It may be
  // nested: `pred` can itself call js(), which waits here again. The result tells whether the
  // condition held, not whether time was left.
  bool wait_until(const std::function<bool()>& pred, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      // A last look, so that a condition met during the final iteration still counts as success.
      if (Clock::now() > end) return pred();
      // FALSE keeps the call from blocking when nothing is pending; otherwise a quiet window could
      // hold up the deadline check.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(500);
    }
    return true;
  }
  void pump(double seconds) {
    // A condition that is never true makes the wait last its full time while the window keeps
    // working.
    wait_until([] { return false; }, seconds);
  }

  // Runs `body` as an async function in the page; its result as JSON text ("" on failure).
  std::string js(const std::string& body) {
    struct Pending {
      bool done = false;
      std::string result;
    };
    // On the heap because the callback can come after the 60 s wait below has given up and this
    // function has returned.
    auto* p = new Pending;
    // The text is a function body, so it must use `return` to give a value, and it may `await`.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* v, GAsyncResult* r, gpointer d) {
          auto* pd = static_cast<Pending*>(d);
          // A script error gives a null value here; `result` then stays empty, while a script that
          // returns null gives the text "null".
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
          if (value != nullptr) {
            gchar* json = jsc_value_to_json(value, 0);
            pd->result = json != nullptr ? json : "null";
            g_free(json);
            g_object_unref(value);
          }
          pd->done = true;
        },
        p);
    wait_until([&] { return p->done; }, 60);
    std::string out = p->done ? p->result : "";
    if (p->done) delete p;  // else the late callback still owns it (leaked on purpose)
    return out;
  }
};

// Opens one window, runs `body` in it and closes it. The body runs from an idle callback inside
// the main loop, so it may block only through wait_until, pump or js, which keep that loop
// turning. `engine` and what `body` captures by reference must live until b.run returns.
void run_window(StandIn& engine, const std::function<void(Window&)>& body) {
  auto w = std::make_shared<Window>();
  webview::Builder b = orvanel_desktop_lib::make_builder(engine.starter());
  b.setup([&engine, w, body](webview::AppHandle& app) {
    orvanel_desktop_lib::setup(app, engine.starter());
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
      // With several runs in one process, a window from an earlier run may still be listed; the
      // "done" mark keeps it from being taken for the new one.
      if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) && g_object_get_data(G_OBJECT(l->data), "done") == nullptr) {
        w->window = GTK_WINDOW(l->data);
        w->view = WEBKIT_WEB_VIEW(child);
      }
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(tops);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer d) {
                       if (ev == WEBKIT_LOAD_FINISHED) static_cast<Window*>(d)->loaded = true;
                     }),
                     w.get());
    g_signal_connect(w->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                       ++static_cast<Window*>(d)->page_ends;
                     }),
                     w.get());
    // Carries a share of the Window and a copy of the body to the idle callback; the destroy
    // notifier given to g_idle_add_full deletes it after the single run.
    struct Start {
      std::shared_ptr<Window> w;
      std::function<void(Window&)> body;
    };
    // Queued instead of called, so setup returns and the page can load first. If the page has not
    // loaded in 60 s the body is skipped, but the window is still closed, which lets the run end.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer d) -> gboolean {
          auto* s = static_cast<Start*>(d);
          if (s->w->wait_until([&] { return s->w->loaded; }, 60)) s->body(*s->w);
          g_object_set_data(G_OBJECT(s->w->window), "done", GINT_TO_POINTER(1));
          gtk_widget_destroy(GTK_WIDGET(s->w->window));
          return G_SOURCE_REMOVE;
        },
        new Start{w, body}, [](gpointer d) { delete static_cast<Start*>(d); });
  });
  if (auto err = b.run(orvanel_desktop_lib::make_context(orvanel_desktop_lib::embedded_assets()))) {
    std::fprintf(stderr, "window: %s\n", err->c_str());
    std::exit(1);
  }
}

// A descendant of this process by its name in /proc/PID/stat (at most 15 characters), or 0.
pid_t child_process(const std::string& name15) {
  // The whole table is read before any ancestry is followed, since a parent may be listed after
  // its child.
  std::map<pid_t, pid_t> parent;
  std::vector<pid_t> web;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name may itself hold spaces or parentheses, so it runs from the first '(' to the last
    // ')'. A process that ended during the scan leaves an empty line and is skipped.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(name);
    parent[pid] = ppid;
    if (stat.compare(open + 1, close - open - 1, name15) == 0) web.push_back(pid);
  }
  for (pid_t pid : web) {
    // Climbs from each match towards init, so a process started through helpers counts as well as
    // a direct child. An unknown parent reads as 0 and ends the climb.
    for (pid_t p = parent[pid]; p > 1; p = parent[p]) {
      if (p == getpid()) return pid;
    }
  }
  return 0;
}

// The page's process (WebKitWebProcess).
pid_t page_process() { return child_process("WebKitWebProces"); }

// CPU seconds used so far by a process (user + system), and its resident memory in MiB.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // What follows the name starts at field 3, the state, hence the loop's first index. Fields 14
  // and 15 are user and system time in clock ticks: at 100 ticks a second, 250 + 50 gives 3.0 s.
  // The process must still be running.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> field;
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives this value in kB: 204800 becomes 200 MiB. Without such a line the result is
    // 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Wall-clock time, not the steady Clock, because the page's timeOrigin + now() also counts from
// the Unix epoch and the two are subtracted.
double now_epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Notes each frame's width, which event_path uses as a sequence number, with its arrival time.
// Awaiting listen() means js() returns only once the listener is in place, so no frame sent
// afterwards is missed.
const char* kRecorder =
    "window.__bench = []; await window.__orvanel.listen('core-event', (e) => {"
    " if (e.payload.type === 'frame') __bench.push([e.payload.width, performance.timeOrigin + performance.now()]); });"
    " return null;";

// Frames of one size, sent at `fps` (0: all at once) by the stand-in engine's thread.
void event_path(Window& w, StandIn& engine, std::size_t size, int fps, int count) {
  // Empties the record but leaves the listener, which serves all the runs in this window.
  w.js("window.__bench.length = 0; return null;");
  // A fixed seed gives the same text for the same size in every run. The Base64 alphabet needs no
  // escaping in JSON, so the text grows only by its envelope.
  std::mt19937 rng(1);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string data(size, 'A');
  for (char& c : data) c = alphabet[rng() % 64];
  std::vector<double> sent(static_cast<std::size_t>(count));
  std::atomic<bool> done{false};
  double emit_ms = 0;
  // Sending has its own thread so that the main loop stays free to deliver. `sent` needs no lock:
  // it is read only after the join.
  std::thread producer([&] {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      // Each due time is counted from the start, so one late frame does not delay the rest: at 30
      // fps frame 3 is due after 100 ms.
      if (fps > 0) std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / fps));
      sent[static_cast<std::size_t>(i)] = now_epoch_ms();
      engine.events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", data, static_cast<std::uint32_t>(i), 0}});
    }
    done = true;
  });
  w.wait_until([&] { return done.load(); }, 600);
  producer.join();
  // The last frame always arrives; then nothing more is coming.
  w.wait_until([&] { return w.js("return __bench.length > 0 && __bench[__bench.length - 1][0]") == std::to_string(count - 1); }, 120);
  const auto seen = nlohmann::json::parse(w.js("return __bench"));
  std::vector<double> latency;
  for (const auto& s : seen) latency.push_back(s[1].get<double>() - sent[s[0].get<std::size_t>()]);
  std::sort(latency.begin(), latency.end());
  // Takes the sorted value at the rounded-down index: for 150 latencies, p = 0.95 gives 141.55, so
  // entry 141.
  const auto pct = [&](double p) { return latency.empty() ? 0.0 : latency[static_cast<std::size_t>(p * (latency.size() - 1))]; };
  // The forwarder's own work per frame (writing the JSON text, queueing), measured apart.
  {
    const CoreEvent e{CoreEvent::Frame{"image/jpeg", data, 0, 0}};
    const auto t0 = Clock::now();
    for (int i = 0; i < 20; ++i) (void)e.to_json_text();
    emit_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 20;
  }
  double accept_ms = 0;
  {
    const std::string text = CoreEvent{CoreEvent::Frame{"image/jpeg", data, 0, 0}}.to_json_text();
    const auto t0 = Clock::now();
    // accept() checks the syntax without building a document; the text is made before the clock
    // starts.
    for (int i = 0; i < 5; ++i) (void)nlohmann::json::accept(text);
    accept_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / 5;
  }
  std::printf("| %4zu KiB | %s | %d | %zu | %d | %.1f | %.1f | %.1f | %.2f | %.2f |\n", size >> 10,
              fps > 0 ? (std::to_string(fps) + " fps").c_str() : "burst", count, seen.size(),
              count - static_cast<int>(seen.size()), pct(0.5), pct(0.95), latency.empty() ? 0.0 : latency.back(),
              emit_ms, accept_ms);
  std::fflush(stdout);
}

// Encoded ahead of time so that drawing and JPEG work stay out of the CPU figures.
std::vector<std::string> stream_pictures(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    auto pic = orvanel_bench::desktop_picture(1280, 720, static_cast<std::uint32_t>(i));
    auto jpeg = orvanel_core::encode::rgba_to_jpeg(pic.rgba, 1280, 720, 70);
    out.push_back(orvanel_core::stores::base64_encode(jpeg.value()));
  }
  return out;
}

// The CPU the window's processes took while pictures streamed, in cores.
struct StreamingCpu {
  double page = 0;     // WebKitWebProcess
  double network = 0;  // WebKitNetworkProcess
  double main = 0;     // this process: the shell's delivery, the UI process's paint, and the
                       // benchmark's own sending loop
};

// Sends pictures at `fps` for `seconds` while measuring the processes' CPU.
StreamingCpu streaming_cpu(Window&, StandIn& engine, const std::vector<std::string>& pictures, int fps,
                           double seconds, double* rss) {
  const pid_t pid = page_process(), net = child_process("WebKitNetworkPr"), self = getpid();
  const double c0 = cpu_seconds(pid), n0 = net > 0 ? cpu_seconds(net) : 0, m0 = cpu_seconds(self);
  const auto start = Clock::now();
  int n = 0;
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    // The max only avoids dividing by zero; at fps 0 nothing is sent. A turn sends at most one
    // picture, so a late loop catches up over the following turns.
    const auto due = start + std::chrono::microseconds(1000000LL * n / std::max(fps, 1));
    if (fps > 0 && Clock::now() >= due) {
      engine.events.send(CoreEvent{CoreEvent::Frame{"image/jpeg", pictures[static_cast<std::size_t>(n) % pictures.size()],
                                                    1280, 720}});
      ++n;
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  // The measured time, since the last turn can overrun `seconds`. 5 CPU seconds over 20 s is 0.25
  // of a core, and a process with several busy threads can exceed 1.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  StreamingCpu out;
  out.page = (cpu_seconds(pid) - c0) / wall;
  out.network = net > 0 ? (cpu_seconds(net) - n0) / wall : 0;
  out.main = (cpu_seconds(self) - m0) / wall;
  if (rss != nullptr) *rss = rss_mib(pid);
  return out;
}

void bench_events() {
  StandIn engine;
  run_window(engine, [&](Window& w) {
    w.js(kRecorder);
    std::printf("| frame | rate | sent | reached the page | replaced | latency p50 ms | p95 ms | max ms | written ms | parse ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t size : {64u << 10, 256u << 10, 512u << 10, 1024u << 10}) {
      event_path(w, engine, size, 30, 150);
      event_path(w, engine, size, 0, 150);
    }
  });
}

// The stages share one window and build on each other: registered, connecting, then in a session.
// The pump before each first sample lets the change of view settle, so its cost stays out of the
// figure.
void bench_cpu(double seconds) {
  StandIn engine;
  const auto pictures = stream_pictures(30);
  std::size_t total = 0;
  for (const auto& p : pictures) total += p.size();
  std::printf("pictures: 1280 x 720 JPEG q70, %zu KiB of Base64 on average\n", total / pictures.size() >> 10);
  run_window(engine, [&](Window& w) {
    engine.events.send(CoreEvent{CoreEvent::Registered{"123456789", "123 456 789"}});
    w.pump(3);
    const pid_t pid = page_process();
    const double start_rss = rss_mib(pid);
    const double c0 = cpu_seconds(pid);
    w.pump(seconds);
    std::printf("| idle Home | %.1f %% of a core | %.0f MiB |\n", 100 * (cpu_seconds(pid) - c0) / seconds, rss_mib(pid));
    // The Connecting overlay: the stand-in engine never answers the request.
    w.js("document.getElementById('remote-id').value = '123 456 789';"
         " document.getElementById('connect').click(); return null;");
    w.pump(1);
    const double c1 = cpu_seconds(pid);
    w.pump(seconds);
    std::printf("| Connecting overlay | %.1f %% of a core | %.0f MiB |\n", 100 * (cpu_seconds(pid) - c1) / seconds,
                rss_mib(pid));
    engine.events.send(CoreEvent{CoreEvent::SessionStarted{orvanel_protocol::messages::Role::Viewer, "987 654 321"}});
    w.pump(1);
    for (int fps : {10, 15, 30}) {
      double rss = 0;
      const StreamingCpu cpu = streaming_cpu(w, engine, pictures, fps, seconds, &rss);
      std::printf("| streaming %d fps | %.1f %% of a core | %.0f MiB (start %.0f) | network process %.1f %%, "
                  "this process %.1f %% |\n", fps, 100 * cpu.page, rss, start_rss, 100 * cpu.network, 100 * cpu.main);
    }
    std::fflush(stdout);
  });
}

void bench_launches(int count) {
  int ended = 0;
  const auto pictures = stream_pictures(10);
  for (int i = 0; i < count; ++i) {
    StandIn engine;
    int ends = 0;
    run_window(engine, [&](Window& w) {
      engine.events.send(CoreEvent{CoreEvent::Registered{"123456789", "123 456 789"}});
      w.pump(1);
      // Type an address, as a user would, then watch a session for a few seconds.
      int x = 0, y = 0;
      // The field's centre is relative to the page and the pointer needs screen coordinates, so
      // the window's origin is added: origin 100 and centre 300 give 400.
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w.window)), &x, &y);
      const auto r = nlohmann::json::parse(w.js("const r = document.getElementById('remote-id').getBoundingClientRect();"
                                                " return [r.left + r.width / 2, r.top + r.height / 2];"));
      const std::string cmd = "xdotool mousemove " + std::to_string(x + r[0].get<int>()) + " " +
                              std::to_string(y + r[1].get<int>()) + " click 1 type --delay 20 '123 456 789'";
      // std::system blocks until xdotool ends, so it runs beside the main loop, which must keep
      // turning for the page to receive the keys.
      std::thread typing([cmd] { (void)std::system(cmd.c_str()); });
      w.pump(1.5);
      typing.join();
      engine.events.send(CoreEvent{CoreEvent::SessionStarted{orvanel_protocol::messages::Role::Viewer, "987 654 321"}});
      streaming_cpu(w, engine, pictures, 15, 3, nullptr);
      // Read before run_window closes the window, so an end caused by closing it is not counted.
      ends = w.page_ends;
    });
    ended += ends;
    std::printf("launch %d: %d page process ends\n", i + 1, ends);
    std::fflush(stdout);
  }
  std::printf("%d launches, %d unexpected page process ends\n", count, ended);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "events";
  if (mode == "events") {
    bench_events();
  } else if (mode == "cpu") {
    bench_cpu(argc > 2 ? std::stod(argv[2]) : 20);
  } else if (mode == "launches") {
    bench_launches(argc > 2 ? std::stoi(argv[2]) : 10);
  } else {
    std::fprintf(stderr, "usage: window_bench events | cpu [seconds] | launches [count]\n");
    return 2;
  }
  // _exit skips static destructors and exit handlers, and stdio's own flush with them, so buffered
  // output must be written first.
  std::fflush(stdout);
  _exit(0);
}
