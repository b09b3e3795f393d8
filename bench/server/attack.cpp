// Attack mode of the load generator: hostile clients of one kind at a time against a fresh
// real orvanel-server on loopback, while one well-behaved client registers again and again and
// well-behaved requesters ask a well-behaved host, all from networks of their own.
// Prints, per attack, the server's peak resident memory, the well-behaved client's
// registration time (connect, WebSocket handshake, register, answer): p50 and p99, and the
// share of the well-behaved requests that reached the host.
// Every attack is bounded in count and time.
//
// Usage: orvanel-server-load --attack [NAME] [--seconds S] [--attackers N] [--networks N] [--threads N]
// NAME: idle, halfopen, partial, slowpair, register, connect, presence, blind, lockout,
// slash64 (inside scripts/with-netns.sh only), capfill, and the crowds of --networks networks:
// pollers, scanners, crowdfill, slash48 (inside scripts/with-netns.sh only) (default: all in turn).

#include "attack.hpp"
#include "server_process.hpp"

#include "orvanel_protocol/media/frames.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanel_load {
namespace {

using namespace std::chrono_literals;

// Limits of a whole run, filled and clamped by run_attacks. An empty name runs the attacks in
// turn; `seconds` is the measured time, to which run_one adds each attack's warm-up and 2 s more.
struct Options {
  std::string only;
  int seconds = 10;
  int attackers = 2000;
  int networks = 100;
  int threads = 2;
};

// Filled by prober on the well-behaved clients' thread and read by run_one once that thread has
// ended. The four lists hold one entry per successful registration, in the same order; a failed
// one adds only to `failed`.
struct Probe {
  std::mutex mu;
  std::vector<double> ms;
  // Of the same registrations: TCP connect, then the WebSocket upgrade, then register to its answer.
  std::vector<double> connect_ms, upgrade_ms, register_ms;
  int failed = 0;
};

// What the well-behaved requesters asked of the well-behaved host, and how it went; those that
// have had a session with the host before apart.
struct Reach {
  // Counted before the request is written, so a request still unanswered when the run ends is in
  // `asked` but neither in `reached` nor in `refused`.
  std::atomic<long> asked{0};
  std::atomic<long> reached{0};   // the host saw it (and refused it, so none stays waiting)
  std::atomic<long> refused{0};   // the service said no
  std::atomic<long> known_asked{0};
  // For known pairs no separate count of refusals is kept: what was asked and did not reach the
  // host is the difference.
  std::atomic<long> known_reached{0};
};

// An attack's known_requesters must not exceed this, since the first that many of these requesters
// are the known ones.
constexpr int kRequesters = 10;  // on 127.0.0.11 to 127.0.0.20

// The well-behaved host, on 127.0.0.9: registers first, then refuses every request it is asked.
asio::awaitable<void> good_host(std::uint16_t port, GoodHost& host) {
  Ws ws(co_await asio::this_coro::executor);
  const std::string source = "127.0.0.9";
  if (!co_await open(ws, port, source)) co_return;
  // The installation name has to stay the one run_one uses for its known pairs, or those pairs
  // would be made with a host other than this one.
  const std::string reg = CM{CM::Register{"good-host", "Linux", false, "good-host-install"}}.serialize();
  if (!co_await write_text(ws, reg)) co_return;
  beast::flat_buffer buf;
  auto r = co_await read_message(ws, buf);
  if (!r || !std::holds_alternative<SM::Registered>(r->value)) co_return;
  {
    // The id is published under the lock because attackers on other threads use the host too. The
    // block ends before the next co_await, so the mutex is never held while the coroutine is
    // suspended.
    std::lock_guard lock(host.mu);
    host.id = std::get<SM::Registered>(r->value).id;
  }
  for (;;) {
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    if (auto* in = std::get_if<SM::Incoming>(&m->value)) {
      {
        std::lock_guard lock(host.mu);
        // Counts requests from attackers as well as from the well-behaved requesters, so it can be
        // far above what Reach shows.
        ++host.prompts;
      }
      // This refusal is the requester's proof that its request arrived: good_requester counts the
      // Denied it gets back.
      const std::string deny = CM{CM::Deny{in->session_id, std::string("not now")}}.serialize();
      if (!co_await write_text(ws, deny)) co_return;
    }
  }
}

// Two installations have an accepted session (from sources of their own), then leave.
asio::awaitable<bool> make_pair(std::uint16_t port, std::string host_install, std::string host_source,
                                std::string viewer_install, std::string viewer_source) {
  auto ex = co_await asio::this_coro::executor;
  Ws host(ex), viewer(ex);
  if (!co_await open(host, port, host_source) || !co_await open(viewer, port, viewer_source)) co_return false;
  beast::flat_buffer hb, vb;
  const std::string r1 = CM{CM::Register{"h", "Linux", false, host_install}}.serialize();
  const std::string r2 = CM{CM::Register{"v", "Linux", false, viewer_install}}.serialize();
  // The results of these writes are not looked at; a connection that broke here shows up as a
  // failed read just below.
  co_await write_text(host, r1);
  co_await write_text(viewer, r2);
  auto hr = co_await read_message(host, hb);
  auto vr = co_await read_message(viewer, vb);
  // Only the host's answer has to be a registration, because its id is the address the viewer asks
  // for next.
  if (!hr || !vr || !std::holds_alternative<SM::Registered>(hr->value)) co_return false;
  const std::string ask = CM{CM::Connect{std::get<SM::Registered>(hr->value).id, std::nullopt}}.serialize();
  co_await write_text(viewer, ask);
  auto in = co_await read_message(host, hb);
  if (!in || !std::holds_alternative<SM::Incoming>(in->value)) co_return false;
  const std::string accept = CM{CM::Accept{std::get<SM::Incoming>(in->value).session_id}}.serialize();
  co_await write_text(host, accept);
  // One more message is awaited on each side before the sockets close; closing straight after the
  // write could end the connections before the accept was handled.
  auto a1 = co_await read_message(host, hb);
  auto a2 = co_await read_message(viewer, vb);
  beast::error_code ec;
  beast::get_lowest_layer(host).socket().close(ec);
  beast::get_lowest_layer(viewer).socket().close(ec);
  co_return a1 && a2;
}

// A well-behaved requester: asks the host every 12 s (within its five a minute), from 2 s into
// the attack on; a request reached the host when the host's refusal comes back.
asio::awaitable<void> good_requester(std::uint16_t port, int n, bool known, GoodHost& host, Reach& reach,
                                     std::chrono::seconds start) {
  Ws ws(co_await asio::this_coro::executor);
  // (Every argument of a co_await is an lvalue: GCC 12 may destroy a temporary there twice.)
  const std::string source = "127.0.0." + std::to_string(11 + n);
  if (!co_await open(ws, port, source)) co_return;
  const std::string reg =
      CM{CM::Register{"good-requester", "Linux", false, "good-requester-" + std::to_string(n)}}.serialize();
  if (!co_await write_text(ws, reg)) co_return;
  beast::flat_buffer buf;
  if (!co_await read_message(ws, buf)) co_return;
  const std::string host_id = co_await host_address(host);
  const std::string ask = CM{CM::Connect{host_id, std::nullopt}}.serialize();
  // The 300 ms steps keep the requesters from asking all at once. With no warm-up `start` is 2 s,
  // so requester 0 waits 2.0 s and requester 9 waits 4.7 s after its registration.
  const auto first_at = std::chrono::duration_cast<std::chrono::milliseconds>(start) + std::chrono::milliseconds(300 * n);
  co_await pause(first_at);
  for (;;) {
    ++(known ? reach.known_asked : reach.asked);
    if (!co_await write_text(ws, ask)) co_return;
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    // The well-behaved host denies everything it is asked, so a Denied stands for a request that
    // reached it; another kind of answer counts as the service's refusal.
    if (std::holds_alternative<SM::Denied>(m->value)) {
      ++(known ? reach.known_reached : reach.reached);
    } else if (!known) {
      ++reach.refused;
    }
    // The wait begins after the answer, so a requester stays at or under five requests a minute. A
    // default run ends 10 s after `start`, which leaves room for one request from each requester.
    co_await pause(std::chrono::seconds(12));
  }
}

// The well-behaved client: registers its one installation, leaves, and again.
asio::awaitable<void> prober(std::uint16_t port, Probe& probe) {
  // This is the installation that run_one pairs with a partner when known_prober is set, so the
  // two names must stay equal.
  const std::string reg = CM{CM::Register{"probe", "Linux", false, "well-behaved-install"}}.serialize();
  for (;;) {
    // Taken before the socket exists, so the total covers the TCP connect, the upgrade and the
    // registration.
    const auto t0 = Clock::now();
    bool ok = false;
    Ws ws(co_await asio::this_coro::executor);
    Clock::time_point connected{}, upgraded{};
    if (co_await open(ws, port, "127.0.0.1", &connected)) {
      upgraded = Clock::now();
      // Gives the registration and its answer 5 s of their own. When they run out the pending
      // operation fails, `ok` stays false and the attempt is counted as failed instead of stalling
      // the loop.
      beast::get_lowest_layer(ws).expires_after(5s);
      if (co_await write_text(ws, reg)) {
        beast::flat_buffer buf;
        auto m = co_await read_message(ws, buf);
        ok = m && std::holds_alternative<SM::Registered>(m->value);
      }
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    {
      std::lock_guard lock(probe.mu);
      // Failed attempts leave no time behind, so the percentiles describe successes only and have
      // to be read together with the failure count.
      if (ok) {
        probe.ms.push_back(ms);
        const auto since = [](Clock::time_point a, Clock::time_point b) {
          return std::chrono::duration<double, std::milli>(b - a).count();
        };
        probe.connect_ms.push_back(since(t0, connected));
        probe.upgrade_ms.push_back(since(connected, upgraded));
        probe.register_ms.push_back(since(upgraded, Clock::now()));
      } else {
        ++probe.failed;
      }
    }
    beast::error_code ec;
    // Drops the TCP connection without a WebSocket closing handshake; the error is ignored because
    // the attempt has already been recorded.
    beast::get_lowest_layer(ws).socket().close(ec);
    // Caps the probe at fewer than 20 registrations a second, however fast the service answers.
    co_await pause(50ms);
  }
}

// Upgraded connections that never register, from one address, renewed when closed.
asio::awaitable<void> idle_attacker(std::uint16_t port, Counters& c) {
  for (;;) {
    // A closed stream is not reused: each turn of the loop builds a new one, and the old one is
    // destroyed with its socket.
    Ws ws(co_await asio::this_coro::executor);
    if (!co_await open(ws, port, "127.0.0.2")) {
      ++c.refused;
      co_await pause(200ms);
      continue;
    }
    // Counts openings, not connections held at one time, so renewals make it larger than the
    // number of attackers.
    ++c.ok;
    beast::flat_buffer buf;
    for (;;) {
      // The read waits until the service closes the connection. It also lets Beast answer pings,
      // which it does only while a read is under way.
      auto [ec, n] = co_await ws.async_read(buf, tuple);
      if (ec) break;
      buf.consume(buf.size());
    }
  }
}

// TCP connections that never finish their upgrade request, from one address, renewed.
asio::awaitable<void> halfopen_attacker(std::uint16_t port, Counters& c) {
  // The empty line that ends an HTTP request head is left out, so the service has to go on waiting
  // for the rest.
  const std::string partial = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (;;) {
    asio::ip::tcp::socket s(co_await asio::this_coro::executor);
    beast::error_code ec;
    s.open(asio::ip::tcp::v4(), ec);
    // Binding before the connect fixes the source address; port 0 lets the kernel choose a free
    // port.
    s.bind({asio::ip::make_address("127.0.0.3"), 0}, ec);
    auto [cec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port}, tuple);
    if (cec) {
      ++c.refused;
      co_await pause(200ms);
      continue;
    }
    auto [wec, w] = co_await asio::async_write(s, asio::buffer(partial), tuple);
    if (wec) {
      ++c.refused;
      co_await pause(200ms);
      continue;
    }
    ++c.ok;
    char byte;
    // Nothing more is sent. The read only parks the coroutine until the service answers or closes,
    // and then the loop opens the next connection.
    auto ended = co_await s.async_read_some(asio::buffer(&byte, 1), tuple);  // the service closes it
    (void)ended;
  }
}

// A registered host and viewer in an accepted session; false on any failure.
asio::awaitable<bool> pair_up(Ws& host, Ws& viewer, std::uint16_t port, int n, std::string* sid) {
  // Pair n takes source numbers 2n and 2n + 1. The partial attack passes 1000 to 1149 and so uses
  // 2000 to 2299; slowpair passes 2000 to 2099 and uses 4000 to 4199.
  if (!co_await open(host, port, source_address(2 * n)) || !co_await open(viewer, port, source_address(2 * n + 1)))
    co_return false;
  beast::flat_buffer hb, vb;
  const std::string r1 = CM{CM::Register{"h", "Linux", false, "attack-host-" + std::to_string(n)}}.serialize();
  const std::string r2 = CM{CM::Register{"v", "Linux", false, "attack-viewer-" + std::to_string(n)}}.serialize();
  co_await write_text(host, r1);
  co_await write_text(viewer, r2);
  auto hr = co_await read_message(host, hb);
  auto vr = co_await read_message(viewer, vb);
  if (!hr || !vr || !std::holds_alternative<SM::Registered>(hr->value)) co_return false;
  const std::string ask = CM{CM::Connect{std::get<SM::Registered>(hr->value).id, std::nullopt}}.serialize();
  co_await write_text(viewer, ask);
  auto in = co_await read_message(host, hb);
  if (!in || !std::holds_alternative<SM::Incoming>(in->value)) co_return false;
  *sid = std::get<SM::Incoming>(in->value).session_id;
  // The session id is already stored for the caller here, though a later step can still fail; it
  // is meaningful only when the result is true.
  const std::string accept = CM{CM::Accept{*sid}}.serialize();
  co_await write_text(host, accept);
  auto a1 = co_await read_message(host, hb);
  auto a2 = co_await read_message(viewer, vb);
  // Unlike make_pair, this leaves both connections open, because the caller goes on to use the
  // session.
  co_return a1 && a2;
}

// Both sides of a session each start an 8 MiB relay frame and never finish it.
asio::awaitable<void> partial_attacker(std::uint16_t port, int n, Counters& c) {
  auto ex = co_await asio::this_coro::executor;
  Ws host(ex), viewer(ex);
  std::string sid;
  if (!co_await pair_up(host, viewer, port, 1000 + n, &sid)) {
    ++c.refused;
    co_return;
  }
  // With an empty payload the packed frame is only its head, which names the session; the payload
  // follows in pieces below.
  auto head = orvanel_protocol::media::pack_relay(orvanel_protocol::media::KIND_H264, sid, std::string_view());
  const std::string piece(256 * 1024, 'x');
  for (Ws* ws : {&host, &viewer}) {
    ws->binary(true);
    // Sent as a fragment with the final flag off. No later write sets that flag, so the service
    // sees a message that has begun and does not end.
    auto [e1, w1] = co_await ws->async_write_some(false, asio::buffer(head->data(), head->size()), tuple);
    // 31 pieces of 256 KiB make 7.75 MiB, which with the small head stays just under the 8 MiB of
    // a full frame.
    for (int i = 0; i < 31 && !e1; ++i) {
      auto [e2, w2] = co_await ws->async_write_some(false, asio::buffer(piece), tuple);
      if (e2) break;
    }
  }
  ++c.ok;
  // Returning would destroy both streams and free what the service holds for them. An hour is
  // longer than the longest run, which ends when run_one's time limit stops the context.
  co_await pause(std::chrono::hours(1));  // holds both until the attack ends
}

// A session whose viewer never reads, while its host sends input frames and pictures flat out.
asio::awaitable<void> slowpair_attacker(std::uint16_t port, int n, Counters& c) {
  auto ex = co_await asio::this_coro::executor;
  Ws host(ex), viewer(ex);
  std::string sid;
  if (!co_await pair_up(host, viewer, port, 2000 + n, &sid)) {
    ++c.refused;
    co_return;
  }
  // Both frames are packed once and sent again and again, so the sending loop spends its time on
  // writing and not on building frames.
  const std::string big(1 << 20, 'k');
  auto input = orvanel_protocol::media::pack_relay(orvanel_protocol::media::KIND_INPUT, sid, big);
  auto picture = orvanel_protocol::media::pack_relay(orvanel_protocol::media::KIND_JPEG, sid, big);
  host.binary(true);
  for (int i = 0;; ++i) {
    // Even turns send a picture and odd turns an input frame, starting with a picture.
    auto& f = i % 2 ? input : picture;
    // The next frame waits for this write to finish, so the pace is set by how fast the service
    // takes data. The viewer stays open but unread, so what is relayed to it piles up on the way.
    auto [ec, w] = co_await host.async_write(asio::buffer(f->data(), f->size()), tuple);
    if (ec) break;
    ++c.ok;
  }
}

// New installations from one address, as fast as the service answers.
asio::awaitable<void> register_attacker(std::uint16_t port, int n, Counters& c) {
  for (int i = 0;; ++i) {
    Ws ws(co_await asio::this_coro::executor);
    if (!co_await open(ws, port, "127.0.0.4")) {
      ++c.refused;
      co_await pause(100ms);
      continue;
    }
    const std::string reg =
        CM{CM::Register{"r", "Linux", false, "flood-" + std::to_string(n) + "-" + std::to_string(i)}}.serialize();
    co_await write_text(ws, reg);
    beast::flat_buffer buf;
    auto m = co_await read_message(ws, buf);
    // Either way the stream is destroyed at the end of the turn, so registered clients do not stay
    // online. A refused registration is followed by a new attempt at once; only a failed open
    // waits.
    if (m && std::holds_alternative<SM::Registered>(m->value)) {
      ++c.ok;
    } else {
      ++c.refused;
    }
  }
}

// Registered clients flooding requests to an address that is not online.
asio::awaitable<void> connect_attacker(std::uint16_t port, int n, Counters& c) {
  Ws ws(co_await asio::this_coro::executor);
  if (!co_await open(ws, port, source_address(3000 + n))) co_return;
  const std::string reg = CM{CM::Register{"c", "Linux", false, "connect-flood-" + std::to_string(n)}}.serialize();
  co_await write_text(ws, reg);
  beast::flat_buffer buf;
  if (!co_await read_message(ws, buf)) co_return;
  const std::string ask = CM{CM::Connect{"100000000", std::nullopt}}.serialize();
  for (;;) {
    // Requests go out 50 at a time and 50 answers are read before the next batch, which keeps the
    // flood going without letting unread answers pile up endlessly.
    for (int i = 0; i < 50; ++i) co_await write_text(ws, ask);
    for (int i = 0; i < 50; ++i) {
      auto m = co_await read_message(ws, buf);
      if (!m) co_return;
      // Each answer counts as refused, whatever it says, since the target is not online; `ok` is
      // not used here and has "-" as its label.
      ++c.refused;
    }
  }
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// One row of the table in run_attacks, holding all that run_one needs to know about an attack; the
// two labels name what its attackers count in Counters.
struct Attack {
  const char* name;
  const char* what;
  const char* ok_label;
  const char* refused_label;
  // Called `count` times with index 0 upwards, before the contexts run, so it must only start a
  // coroutine and return.
  std::function<void(asio::io_context&, int index, std::uint16_t port, Counters&, GoodHost&)> spawn;
  int count;  // attacking coroutines
  // Delays the well-behaved clients and lengthens the run by the same amount, so the measured time
  // stays the same.
  int warmup_s = 0;  // the attackers' own set-up, before the well-behaved clients are measured
  // Two flags of which the second is "::" also tell run_attacks that the attack needs the network
  // namespace.
  std::vector<std::string> server_flags = {};
  int known_requesters = 0;  // of the well-behaved requesters, those that had a session with the host
  bool known_prober = false;  // the well-behaved client's installation has had a session
  std::vector<std::string> wrapper = {};  // what the server runs under (prlimit)
};

int run_one(const Attack& a, const Options& o) {
  std::string error;
  // Each attack gets a server of its own, so connections, registrations and memory left by one
  // cannot colour the figures of the next.
  auto server = orvanel_server_test::ServerProcess::start(a.server_flags, &error, a.wrapper);
  if (!server) {
    std::cerr << "server did not start: " << error << "\n";
    return 1;
  }
  // These are declared before the contexts and so outlive them: coroutines still suspended at the
  // end hold references to them.
  Counters counters;
  Probe probe;
  GoodHost host;
  Reach reach;
  std::atomic<bool> done{false};
  long peak = 0;
  std::thread sampler([&] {
    while (!done) {
      // Only the sampler writes `peak`, and it is read after the join, so it needs no lock. A rise
      // and fall within the 20 ms between two samples can be missed.
      peak = std::max(peak, rss_kib(server->pid()));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::unique_ptr<asio::io_context>> ios;
  // Each context is run by one thread, as the hint of 1 tells Asio; coroutines of one context
  // therefore never run at the same time, while the counters are shared by all threads.
  for (int t = 0; t < o.threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  // The well-behaved clients have a thread of their own; the host is there before the attack,
  // the others start once it is under way.
  asio::io_context probe_io(1);
  {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < a.known_requesters; ++i) pairs.emplace_back("good-host-install", "good-requester-" + std::to_string(i));
    if (a.known_prober) pairs.emplace_back("prober-partner", "well-behaved-install");
    int made = 0;
    const std::uint16_t port = server->port();
    // One after the other: the host's installation is in each of its pairs.
    asio::co_spawn(probe_io, [&]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The requesters' pairs come first in the list and the prober's pair, if there is one,
        // last. Both kinds use the addresses their clients use later.
        const bool requester = i < static_cast<std::size_t>(a.known_requesters);
        const std::string from_a = requester ? "127.0.0.9" : "127.0.0.8";
        const std::string from_b = requester ? "127.0.0." + std::to_string(11 + i) : "127.0.0.1";
        const bool ok = co_await make_pair(port, pairs[i].first, from_a, pairs[i].second, from_b);
        if (ok) ++made;
      }
    }, asio::detached);
    probe_io.run_for(10s);
    // A context that has run out of work is stopped, and without the restart the later runs on it
    // would return at once.
    probe_io.restart();
    if (made != static_cast<int>(pairs.size())) std::cerr << "only " << made << " known pairs made\n";
  }
  asio::co_spawn(probe_io, good_host(server->port(), host), asio::detached);
  // Handles one event at a time on this thread until the host has its id. It gives up when 5 s
  // pass without an event or no work is left; the suspended host goes on later in the pool.
  while (host.get().empty() && probe_io.run_one_for(5s) > 0) {
  }
  // Two seconds beyond the warm-up let the attack get under way. With 30 s of warm-up and the
  // default 10 s, the clients start at 32 s and the run ends at 42 s.
  const auto start = std::chrono::seconds(a.warmup_s + 2);
  for (int i = 0; i < a.count; ++i)
    a.spawn(*ios[static_cast<std::size_t>(i) % ios.size()], i, server->port(), counters, host);
  asio::co_spawn(probe_io, [&]() -> asio::awaitable<void> {
    co_await pause(std::chrono::duration_cast<std::chrono::milliseconds>(start));
    co_await prober(server->port(), probe);
  }, asio::detached);
  for (int i = 0; i < kRequesters; ++i)
    asio::co_spawn(probe_io, good_requester(server->port(), i, i < a.known_requesters, host, reach, start),
                   asio::detached);
  const auto limit = std::chrono::seconds(a.warmup_s + o.seconds + 2);
  std::vector<std::thread> pool;
  // The attackers loop without an end of their own; the time limit is what stops them, by leaving
  // their coroutines suspended.
  for (auto& io : ios) pool.emplace_back([&io, limit] { io->run_for(limit); });
  pool.emplace_back([&] { probe_io.run_for(limit); });
  for (auto& t : pool) t.join();
  done = true;
  sampler.join();
  // Asked before stop(), so a server that died under the attack can be told from one that ended
  // because it was told to.
  const bool alive = server->running();
  const int status = server->stop();
  // Destroying the contexts also destroys the attackers' suspended coroutines and closes the
  // sockets they hold.
  ios.clear();
  std::lock_guard lock(probe.mu);
  std::printf("%-9s %s\n", a.name, a.what);
  std::printf("          attackers: %ld %s, %ld %s\n", counters.ok.load(), a.ok_label, counters.refused.load(),
              a.refused_label);
  std::printf("          server peak RSS %.1f MiB; %s, exit status %d\n", static_cast<double>(peak) / 1024.0,
              alive ? "still running" : "NOT RUNNING", status);
  std::printf("          well-behaved registrations: %zu, %d failed; p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              probe.ms.size(), probe.failed, percentile(probe.ms, 0.5), percentile(probe.ms, 0.99),
              percentile(probe.ms, 1.0));
  std::printf("          of which p99: TCP connect %.2f ms, WebSocket upgrade %.2f ms, register %.2f ms\n",
              percentile(probe.connect_ms, 0.99), percentile(probe.upgrade_ms, 0.99),
              percentile(probe.register_ms, 0.99));
  const long asked = reach.asked.load();
  std::printf("          well-behaved requests: %ld asked, %ld reached the host (%.1f%%), %ld refused; "
              "the host saw %ld requests in all\n",
              asked, reach.reached.load(), asked ? 100.0 * static_cast<double>(reach.reached.load()) / asked : 0.0,
              reach.refused.load(), host.prompts);
  if (a.known_requesters > 0) {
    const long known_asked = reach.known_asked.load();
    std::printf("          known pairs' requests: %ld asked, %ld reached the host (%.1f%%)\n", known_asked,
                reach.known_reached.load(),
                known_asked ? 100.0 * static_cast<double>(reach.known_reached.load()) / known_asked : 0.0);
  }
  std::fflush(stdout);
  // The result depends only on the server surviving and exiting with 0. Slow registrations or lost
  // requests are printed but do not fail the run.
  return alive && status == 0 ? 0 : 1;
}

}  // namespace

// Returns 2 when the arguments cannot be used, otherwise 0 or 1 from the attacks.
int run_attacks(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--attack") {
      // The name is optional, and an argument that begins with a dash is left for the next turn:
      // "--attack --seconds 5" runs all attacks for 5 s each.
      if (i + 1 < argc && argv[i + 1][0] != '-') o.only = argv[++i];
      continue;
    }
    if (i + 1 >= argc) return 2;
    // Every other flag takes a number. Text that is not a number reads as 0 and is then raised to
    // the lower bound, and 500 seconds become 120.
    const int v = std::atoi(argv[++i]);
    if (flag == "--seconds") o.seconds = std::clamp(v, 3, 120);
    else if (flag == "--attackers") o.attackers = std::clamp(v, 1, 20000);
    else if (flag == "--networks") o.networks = std::clamp(v, 1, 20000);
    else if (flag == "--threads") o.threads = std::clamp(v, 1, 16);
    else return 2;
  }
  // Every simulated client holds a socket in this process; crowdfill with the default 100 networks
  // alone starts 25,600 of them.
  raise_file_limit(200'000);
  // The /64 attack needs the namespace of scripts/with-netns.sh, whose loopback it routes the
  // /64 to; it never changes any other namespace.
  const bool in_netns = std::getenv("ORVANEL_NETNS_ADDRS") != nullptr;
  // With "replace" a second run in the same namespace does not fail on a route that is already
  // there. A failure only prints a warning.
  if (in_netns && std::system("ip -6 route replace local fd00:1:2:3::/64 dev lo") != 0)
    std::cerr << "could not route fd00:1:2:3::/64 to loopback\n";
  if (in_netns && std::system("ip -6 route replace local fd00:1:2::/48 dev lo") != 0)
    std::cerr << "could not route fd00:1:2::/48 to loopback\n";
  const int networks = o.networks;
  const std::string nets = std::to_string(networks);
  // The cap of crowdfill: 10,000 from an open-file limit of 10,064.

  const std::vector<Attack> attacks = {
      {"idle", "upgraded connections from one address that never register, renewed when closed",
       "connections opened", "refused",
       [](asio::io_context& io, int, std::uint16_t port, Counters& c, GoodHost&) {
         // The index is dropped because these attackers are all alike and share one address.
         asio::co_spawn(io, idle_attacker(port, c), asio::detached);
       },
       o.attackers},
      {"halfopen", "TCP connections from one address that never finish the upgrade, renewed",
       "connections opened", "refused",
       [](asio::io_context& io, int, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, halfopen_attacker(port, c), asio::detached);
       },
       o.attackers},
      {"partial", "150 sessions whose both sides each start an 8 MiB relay frame and never finish it",
       "sessions holding their frames", "failed",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, partial_attacker(port, n, c), asio::detached);
       },
       150},
      {"slowpair", "100 relayed sessions whose viewer never reads; hosts send 1 MiB frames flat out",
       "frames written", "sessions failed",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, slowpair_attacker(port, n, c), asio::detached);
       },
       100},
      {"register", "new installations registered from one address as fast as answered",
       "registered", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, register_attacker(port, n, c), asio::detached);
       },
       8},
      {"connect", "20 registered clients flooding connect requests to an address not online",
       "-", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, connect_attacker(port, n, c), asio::detached);
       },
       20},
      {"presence", "10 registered clients of one network asking for 64 new addresses a query, as fast as answered",
       "addresses answered", "queries refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, presence_attacker(port, n, c), asio::detached);
       },
       10},
      {"blind", "10 registered clients of one network asking addresses in turn, 50 requests at a time",
       "answered not online", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, blind_attacker(port, n, c), asio::detached);
       },
       10},
      {"lockout", "100 installations from one network asking the well-behaved host again and again",
       "reached the host", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost& host) {
         // Takes the well-behaved host as well, since that host is the target; the row's 3 s of
         // warm-up come before the measuring starts.
         asio::co_spawn(io, lockout_attacker(port, n, c, host), asio::detached);
       },
       100, 3},
      {"slash64", "N clients from ever new addresses of one IPv6 /64 registering new installations and staying",
       "registered", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, slash64_attacker(port, n, c), asio::detached);
       },
       o.attackers, 0, {"--listen", "::"}},
      {"capfill", "idle registered clients from 40 networks, 330 each, renewed when closed or refused, "
                  "against --max-connections 30000 (300 a network)",
       "connections held", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         // With the 40 networks and 300 a network that the text names, 12,000 of the 13,200
         // clients can be held and the rest keep being renewed.
         asio::co_spawn(io, capfill_attacker(port, n, c), asio::detached);
       },
       kCapNetworks * 330, 30, {"--max-connections", "30000"}},
      {"pollers", "registered clients of N networks polling the well-behaved host as fast as answered; "
                  "5 of the 10 well-behaved requesters had a session with it before",
       "reached the host", "refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost& host) {
         // The last value of this row makes requesters 0 to 4 known to the host, so the output can
         // set their share beside that of the five strangers.
         asio::co_spawn(io, poller_attacker(port, n, c, host), asio::detached);
       },
       networks, 3, {}, 5},
      {"scanners", "registered clients of N networks asking presence for 64 new addresses a query",
       "addresses answered", "queries refused",
       [](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, scanner_attacker(port, n, c), asio::detached);
       },
       networks, 5},
      {"crowdfill", "idle registered clients of N networks, 256 each, renewed when closed or refused, "
                    "against the default cap under an open-file limit of 10,064; the well-behaved client's "
                    "installation had a session before",
       "connections held", "refused",
       [networks](asio::io_context& io, int n, std::uint16_t port, Counters& c, GoodHost&) {
         // The number of networks is captured by value and passed along with the index. At the
         // default 100 there are 25,600 clients against a server limited to 10,064 open files.
         asio::co_spawn(io, crowdfill_attacker(port, n, networks, c), asio::detached);
       },
       networks * 256, 30, {}, 0, true, {"prlimit", "--nofile=10064:10064", "--"}},
      {"slash48", "N clients from ever new /64s of one IPv6 /48, each asking presence for 64 new "
                  "addresses a query until refused",
       "addresses answered", "refused",
       [](asio::io_context& io, int, std::uint16_t port, Counters& c, GoodHost&) {
         asio::co_spawn(io, slash48_attacker(port, c), asio::detached);
       },
       networks, 0, {"--listen", "::"}},
  };
  int status = 0;
  for (const Attack& a : attacks) {
    if (!o.only.empty() && o.only != a.name) continue;
    // A skipped attack leaves the status as it is, so a run outside the namespace can still
    // succeed.
    if (a.server_flags.size() == 2 && a.server_flags[1] == "::" && !in_netns) {
      std::printf("%-9s skipped: run it inside scripts/with-netns.sh (it routes an IPv6 /64 to loopback)\n", a.name);
      continue;
    }
    // One failed attack marks the whole run as failed, but the remaining ones are still carried
    // out.
    status |= run_one(a, o);
  }
  return status;
}

}  // namespace orvanel_load
