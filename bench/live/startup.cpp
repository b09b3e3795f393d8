// Session start-up: each round is a fresh process (this program again) with two new engines that
// open sessions one after another, so the first session of a process and the later ones are
// timed apart.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "figures.hpp"

namespace orvanel_bench {

namespace eng = orvanel_core::engine;
using namespace std::chrono_literals;

// Switches both ends of the pair; the second command runs only if the first succeeded, and false
// means one of them failed.
bool set_veth(bool up) {
  const std::string state = up ? "up" : "down";
  return std::system(("ip link set orv0 " + state + " && ip link set orv1 " + state).c_str()) == 0;
}

// Opens one session and times it from the host's acceptance, so the time the request takes to
// reach the host is left out. A wait that runs out gives none. The caller has to end the session
// with close_session before opening the next.
std::optional<SessionTimes> open_session(BenchEngine& host, BenchEngine& viewer, const std::string& host_id) {
  // Statuses before this index belong to earlier sessions; without it an old "Connected" would
  // settle the path of this one.
  const std::size_t seen = viewer.statuses().size();
  viewer.send(eng::EngineCommand::Connect{host_id, std::nullopt});
  auto incoming = host.next_of<eng::CoreEvent::Incoming>(15s);
  if (!incoming) return std::nullopt;
  const auto accept = std::chrono::steady_clock::now();
  host.send(eng::EngineCommand::AcceptSession{std::get<eng::CoreEvent::Incoming>(incoming->event.value).session_id});
  SessionTimes t;
  auto started = viewer.next_of<eng::CoreEvent::SessionStarted>(30s);
  if (!started) return std::nullopt;
  // Uses the event's own time, so waiting for the viewer before the host does not distort the
  // host's figure below.
  t.started_ms = ms_between(accept, started->at);
  auto host_started = host.next_of<eng::CoreEvent::SessionStarted>(30s);
  if (!host_started) return std::nullopt;
  t.host_started_ms = ms_between(accept, host_started->at);
  auto first = viewer.next_of<eng::CoreEvent::Frame>(30s);
  if (!first) return std::nullopt;
  t.first_picture_ms = ms_between(accept, first->at);
  // The path is settled by now or within the relay deadline.
  const auto until = accept + 20s;
  for (;;) {
    bool connected = false, relayed = false;
    for (std::size_t i = seen; i < viewer.statuses().size(); ++i) {
      connected = connected || viewer.statuses()[i] == "Connected";
      relayed = relayed || viewer.statuses()[i] == "Using a relayed connection";
    }
    if (relayed || connected) {
      // When both statuses have been seen the session counts as relayed.
      t.direct = connected && !relayed;
      break;
    }
    // Checked after the scan, so even a first picture later than 20 s gets one look at the
    // statuses.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    (void)viewer.next([](const eng::CoreEvent& e) { return std::holds_alternative<eng::CoreEvent::Status>(e.value); },
                      100ms);
  }
  return t;
}

bool close_session(BenchEngine& host, BenchEngine& viewer) {
  viewer.send(eng::EngineCommand::Disconnect{});
  // Both ends are waited for even if the first wait fails. The wait for "Ready" afterwards gives
  // the host up to 2 s to settle, and missing it is not a failure.
  const bool host_ended = host.next_of<eng::CoreEvent::SessionEnded>(15s).has_value();
  const bool viewer_ended = viewer.next_of<eng::CoreEvent::SessionEnded>(15s).has_value();
  (void)host.next_status("Ready", 2s);
  return host_ended && viewer_ended;
}

// Its standard output is what run_startup parses: one "registered" line, then one "session" line
// per session with index, three times in ms and 1 for direct or 0 for relayed. A nonzero result
// makes the parent count the process as failed.
int run_startup_child(const std::string& url, int sessions, std::chrono::milliseconds first_after) {
  const auto began = std::chrono::steady_clock::now();
  BenchEngine host(url), viewer(url);
  auto registered = host.next_of<eng::CoreEvent::Registered>(20s);
  if (!registered || !viewer.next_of<eng::CoreEvent::Registered>(20s)) {
    std::printf("error not registered\n");
    return 1;
  }
  std::printf("registered %.1f\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  const std::string id = std::get<eng::CoreEvent::Registered>(registered->event.value).id;
  // Happens once, so the pause delays only the first session; later ones follow straight after the
  // previous close.
  std::this_thread::sleep_for(first_after);
  for (int i = 0; i < sessions; ++i) {
    auto t = open_session(host, viewer, id);
    if (!t) {
      std::printf("error session %d did not start\n", i);
      std::fflush(stdout);
      return 1;
    }
    std::printf("session %d %.1f %.1f %.1f %d\n", i, t->started_ms, t->host_started_ms, t->first_picture_ms,
                t->direct ? 1 : 0);
    // Output to a pipe is buffered in blocks; flushing lets the parent report each session as it
    // happens.
    std::fflush(stdout);
    if (!close_session(host, viewer)) {
      std::printf("error session %d did not end\n", i);
      return 1;
    }
  }
  return 0;
}

// Runs one child after another, each opening two sessions. `direct` only sets the link and the
// heading; the table's direct column counts the path the viewer actually reported.
int run_startup(const std::string& self, const std::string& url, int rounds, bool direct,
                std::chrono::milliseconds first_after) {
  // The link has to be in place before a child starts, since its engines live entirely in that
  // state.
  if (!set_veth(direct)) return 1;
  // [0]: the first session of a process, [1]: the second.
  std::vector<double> started[2], host_started[2], first[2], registered;
  int count[2] = {0, 0}, direct_count[2] = {0, 0}, failed = 0;
  for (int r = 0; r < rounds; ++r) {
    const std::string cmd =
        "'" + self + "' --startup-child '" + url + "' 2 " + std::to_string(first_after.count());
    FILE* child = ::popen(cmd.c_str(), "r");
    if (!child) return 1;
    char line[256];
    while (std::fgets(line, sizeof line, child)) {
      std::istringstream in(line);
      std::string word;
      int i = 0, d = 0;
      double s = 0, hs = 0, f = 0;
      in >> word;
      // The index is checked because it selects an element of the two-entry arrays. A session line
      // that does not parse falls through to the last branch and is echoed.
      if (word == "session" && (in >> i >> s >> hs >> f >> d) && i >= 0 && i < 2) {
        started[i].push_back(s);
        host_started[i].push_back(hs);
        first[i].push_back(f);
        ++count[i];
        direct_count[i] += d;
        std::fprintf(stderr, "  round %d session %d: started %.0f ms, first picture %.0f ms, %s\n", r, i, s, f,
                     d ? "direct" : "relayed");
      } else if (word == "registered" && (in >> s)) {
        registered.push_back(s);
      } else {
        std::fprintf(stderr, "  round %d: %s", r, line);
      }
    }
    // Sessions reported before a child failed stay in the figures: if one of 20 children fails on
    // its second session, the rows show n = 20 and n = 19, with 1 failed.
    if (::pclose(child) != 0) ++failed;
  }
  // Brings the link back up after relayed rounds, so what runs next does not start with it down.
  set_veth(true);
  std::printf("\nSession start-up, %s path, %d processes (%d failed), first session %lld ms after registering:\n",
              direct ? "direct" : "relayed", rounds, failed, static_cast<long long>(first_after.count()));
  std::printf("  %-15s %5s %7s %28s %28s %28s\n", "session", "n", "direct", "Accept->started (viewer) med/max",
              "Accept->started (host) med/max", "Accept->first picture med/max");
  const char* names[2] = {"first", "second"};
  for (int i = 0; i < 2; ++i)
    std::printf("  %-15s %5d %4d/%-2d %17.0f / %6.0f ms %17.0f / %6.0f ms %17.0f / %6.0f ms\n", names[i], count[i],
                direct_count[i], count[i], quantile(started[i], 0.5), maximum(started[i]),
                quantile(host_started[i], 0.5), maximum(host_started[i]), quantile(first[i], 0.5), maximum(first[i]));
  std::printf("  both engines registered %.0f / %.0f ms (med/max) after they were started\n", quantile(registered, 0.5),
              maximum(registered));
  return failed == 0 ? 0 : 1;
}

}  // namespace orvanel_bench
