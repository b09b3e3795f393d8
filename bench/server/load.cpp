// Load generator for orvanel-server, on loopback only. Starts the real server, then
//   1. registers many idle clients and reports the server's memory per client;
//   2. runs many relayed sessions (host -> viewer frames of random size at a fixed rate) and
//      reports throughput, delivered share and the latency the relay adds; with --presence N,
//      N clients from networks of their own ask for presence meanwhile, each at the rate one
//      connection is allowed.
// Every phase is bounded in count and time; the server is stopped at the end.
//
// With --attack, runs the attack mode instead (attack.cpp).
//
// Usage: orvanel-server-load [--clients N] [--sessions N] [--seconds S] [--fps N]
//                            [--min-kib N] [--max-kib N] [--threads N] [--presence N]

#include "load_common.hpp"
#include "server_process.hpp"

#include "orvanel_protocol/media/frames.hpp"
#include "orvanel_protocol/messages/client_message.hpp"
#include "orvanel_protocol/messages/server_message.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace orvanel_load;

struct Args {
  int clients = 5000;
  int sessions = 50;
  int seconds = 10;
  int fps = 20;
  int min_kib = 1;
  int max_kib = 200;
  int threads = 2;
  int presence = 0;
  int server_threads = 0;  // the server's --threads; 0: its default
};

// ---- Phase 1: idle clients ----

struct IdleState {
  std::atomic<int> registered{0};
  std::atomic<int> failed{0};
  std::atomic<bool> stop{false};
};

asio::awaitable<void> idle_client(std::uint16_t port, int index, IdleState& st) {
  Ws ws(co_await asio::this_coro::executor);
  if (!co_await open(ws, port, source_address(index))) {
    ++st.failed;
    co_return;
  }
  const std::string reg = CM{CM::Register{"idle", "Linux", false, "idle-" + std::to_string(index)}}.serialize();
  if (!co_await write_text(ws, reg)) {
    ++st.failed;
    co_return;
  }
  beast::flat_buffer buf;
  auto m = co_await read_message(ws, buf);
  if (!m || !std::holds_alternative<SM::Registered>(m->value)) {
    ++st.failed;
    co_return;
  }
  ++st.registered;
  // Stay connected, answering pings, until the phase ends.
  while (!st.stop) {
    buf.consume(buf.size());
    auto [ec, n] = co_await ws.async_read(buf, tuple);
    if (ec) break;
  }
}

// ---- Phase 2: relayed sessions ----

struct RelayStats {
  std::mutex mu;
  std::vector<double> latency_ms;
  std::uint64_t bytes = 0;
  std::uint64_t received = 0;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Pair {
  explicit Pair(const asio::any_io_executor& ex) : host(ex), viewer(ex) {}
  Ws host, viewer;
  beast::flat_buffer hb, vb;
};

// The viewer reads frames until the end, plus a second for those in flight.
asio::awaitable<void> relay_reader(std::shared_ptr<Pair> p, Clock::time_point end_at, RelayStats& stats) {
  std::vector<double> lat;
  std::uint64_t bytes = 0, count = 0;
  beast::get_lowest_layer(p->viewer).expires_at(end_at + std::chrono::seconds(1));
  for (;;) {
    p->vb.consume(p->vb.size());
    auto [ec, n] = co_await p->viewer.async_read(p->vb, tuple);
    if (ec) break;
    const std::string data = beast::buffers_to_string(p->vb.data());
    auto f = orvanel_protocol::media::unpack_relay(orvanel_protocol::media::as_bytes(data));
    if (!f || f->payload.size() < 8) continue;
    std::int64_t sent_ns = 0;
    std::memcpy(&sent_ns, f->payload.data(), 8);
    lat.push_back(static_cast<double>(now_ns() - sent_ns) / 1e6);
    bytes += data.size();
    ++count;
  }
  std::lock_guard lock(stats.mu);
  stats.latency_ms.insert(stats.latency_ms.end(), lat.begin(), lat.end());
  stats.bytes += bytes;
  stats.received += count;
}

asio::awaitable<void> relay_pair(std::uint16_t port, int index, const Args& args, Clock::time_point start_at,
                                 Clock::time_point end_at, RelayStats& stats) {
  auto ex = co_await asio::this_coro::executor;
  auto p = std::make_shared<Pair>(ex);
  Ws& host = p->host;
  Ws& viewer = p->viewer;
  beast::flat_buffer& hb = p->hb;
  beast::flat_buffer& vb = p->vb;
  auto fail = [&]() { ++stats.failed; };
  if (!co_await open(host, port, source_address(20000 + 2 * index)) ||
      !co_await open(viewer, port, source_address(20001 + 2 * index)))
    co_return fail();
  const std::string text1 = CM{CM::Register{"host", "Linux", false, "relay-host-" + std::to_string(index)}}.serialize();
  co_await write_text(host, text1);
  const std::string text2 = CM{CM::Register{"viewer", "Linux", false, "relay-viewer-" + std::to_string(index)}}.serialize();
  co_await write_text(viewer, text2);
  auto hr = co_await read_message(host, hb);
  auto vr = co_await read_message(viewer, vb);
  if (!hr || !vr) co_return fail();
  const std::string host_id = std::get<SM::Registered>(hr->value).id;
  const std::string text3 = CM{CM::Connect{host_id, std::nullopt}}.serialize();
  co_await write_text(viewer, text3);
  auto in = co_await read_message(host, hb);
  if (!in || !std::holds_alternative<SM::Incoming>(in->value)) co_return fail();
  const std::string sid = std::get<SM::Incoming>(in->value).session_id;
  const std::string text4 = CM{CM::Accept{sid}}.serialize();
  co_await write_text(host, text4);
  auto a1 = co_await read_message(host, hb);
  auto a2 = co_await read_message(viewer, vb);
  if (!a1 || !a2) co_return fail();
  const std::string text5 = CM{CM::UseRelay{sid}}.serialize();
  co_await write_text(viewer, text5);
  auto u = co_await read_message(host, hb);
  if (!u || !std::holds_alternative<SM::UseRelay>(u->value)) co_return fail();
  ++stats.ready;
  asio::co_spawn(ex, relay_reader(p, end_at, stats), asio::detached);

  std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 1u);
  std::uniform_int_distribution<int> size_kib(args.min_kib, args.max_kib);
  asio::steady_timer tick(ex);
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / args.fps);
  // Spread the sessions' ticks over one period.
  auto next = start_at + period * index / std::max(1, args.sessions);
  std::string payload;
  host.binary(true);
  while (next < end_at) {
    tick.expires_at(next);
    co_await tick.async_wait(tuple);
    payload.assign(static_cast<std::size_t>(size_kib(rng)) * 1024, 'x');
    const std::int64_t t = now_ns();
    std::memcpy(payload.data(), &t, 8);
    auto frame = orvanel_protocol::media::pack_relay(orvanel_protocol::media::KIND_H264, sid, payload);
    auto [ec, n] = co_await host.async_write(asio::buffer(frame->data(), frame->size()), tuple);
    if (ec) break;
    ++stats.sent;
    next += period;
  }
  // Keep the host open until the reader is done.
  tick.expires_at(end_at + std::chrono::milliseconds(1200));
  co_await tick.async_wait(tuple);
}

// Presence beside the relay: a registered client of a network of its own asks for 64 addresses
// (the most one query may hold) every 2 s, the 30 a minute one connection may ask, during the
// relay phase. Its 64 addresses stay the same, so the network's hourly budget of distinct
// addresses never refuses them and every query is looked up.
struct PresenceStats {
  std::mutex mu;
  std::vector<double> answer_ms;  // from the query's write to its answer
  std::vector<double> late_ms;    // how late the client's timer fired (the generator's own lag)
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
  std::atomic<int> failed{0};
};

asio::awaitable<void> presence_client(std::uint16_t port, int index, int count, Clock::time_point start_at,
                                      Clock::time_point end_at, PresenceStats& st) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer tick(ex);
  // Connect over the set-up time before the relay starts, not all at once.
  tick.expires_at(start_at - std::chrono::seconds(19) + std::chrono::seconds(15) * index / std::max(1, count));
  co_await tick.async_wait(tuple);
  Ws ws(ex);
  if (!co_await open(ws, port, source_address(200000 + index))) {
    ++st.failed;
    co_return;
  }
  const std::string reg = CM{CM::Register{"watcher", "Linux", false, "presence-" + std::to_string(index)}}.serialize();
  beast::flat_buffer buf;
  std::optional<SM> r;
  if (co_await write_text(ws, reg)) r = co_await read_message(ws, buf);
  if (!r || !std::holds_alternative<SM::Registered>(r->value)) {
    ++st.failed;
    co_return;
  }
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(std::to_string(100000000 + 64 * index + i));
  const std::string q = CM{CM::QueryPresence{std::move(ids)}}.serialize();
  const auto period = std::chrono::milliseconds(2000);
  // Spread the clients' queries over one period.
  auto next = start_at + period * index / std::max(1, count);
  std::vector<double> answer_ms, late_ms;
  while (next < end_at) {
    tick.expires_at(next);
    co_await tick.async_wait(tuple);
    const auto asked = Clock::now();
    late_ms.push_back(std::chrono::duration<double, std::milli>(asked - next).count());
    if (!co_await write_text(ws, q)) break;
    auto m = co_await read_message(ws, buf);
    if (!m) break;
    answer_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    if (std::holds_alternative<SM::Presence>(m->value)) ++st.answered;
    else ++st.refused;
    next = std::max(next + period, Clock::now());
  }
  std::lock_guard lock(st.mu);
  st.answer_ms.insert(st.answer_ms.end(), answer_ms.begin(), answer_ms.end());
  st.late_ms.insert(st.late_ms.end(), late_ms.begin(), late_ms.end());
}

// Phase 1's end: when every client is in (or 60 s pass), measure the server and stop.
asio::awaitable<void> idle_watch(IdleState* st, int clients, Clock::time_point t0, pid_t server, double* connect_s,
                                 long* rss, std::vector<std::unique_ptr<asio::io_context>>* ios) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (st->registered + st->failed < clients && Clock::now() - t0 < std::chrono::seconds(60)) {
    t.expires_after(std::chrono::milliseconds(50));
    co_await t.async_wait(tuple);
  }
  *connect_s = std::chrono::duration<double>(Clock::now() - t0).count();
  t.expires_after(std::chrono::seconds(1));  // let the server settle
  co_await t.async_wait(tuple);
  *rss = rss_kib(server);
  st->stop = true;
  for (auto& io : *ios) io->stop();
}

// The server's CPU time at the start and the end of the relay phase.
asio::awaitable<void> relay_watch(Clock::time_point start_at, Clock::time_point end_at, pid_t server, double* cpu0,
                                  double* cpu1) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_at(start_at);
  co_await t.async_wait(tuple);
  *cpu0 = cpu_seconds(server);
  t.expires_at(end_at);
  co_await t.async_wait(tuple);
  *cpu1 = cpu_seconds(server);
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

bool parse_args(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help") return false;
    if (i + 1 >= argc) return false;
    const int v = std::atoi(argv[++i]);
    if (flag == "--clients") a.clients = std::clamp(v, 0, 100000);
    else if (flag == "--sessions") a.sessions = std::clamp(v, 0, 2000);
    else if (flag == "--seconds") a.seconds = std::clamp(v, 1, 120);
    else if (flag == "--fps") a.fps = std::clamp(v, 1, 120);
    else if (flag == "--min-kib") a.min_kib = std::clamp(v, 1, 4096);
    else if (flag == "--max-kib") a.max_kib = std::clamp(v, 1, 4096);
    else if (flag == "--threads") a.threads = std::clamp(v, 1, 16);
    else if (flag == "--presence") a.presence = std::clamp(v, 0, 20000);
    else if (flag == "--server-threads") a.server_threads = std::clamp(v, 1, 1024);
    else return false;
  }
  a.max_kib = std::max(a.max_kib, a.min_kib);
  return true;
}

// Runs `work` on `threads` io_contexts until all of them run dry or the time limit passes.
template <class Spawn>
void run_bounded(int threads, std::chrono::seconds limit, Spawn spawn) {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
  spawn(ios);
  std::vector<std::thread> pool;
  for (auto& io : ios) pool.emplace_back([&io, limit] { io->run_for(limit); });
  for (auto& t : pool) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--attack") return run_attacks(argc, argv);
  Args args;
  if (!parse_args(argc, argv, args)) {
    std::cerr << "usage: orvanel-server-load [--clients N] [--sessions N] [--seconds S] [--fps N]"
                 " [--min-kib N] [--max-kib N] [--threads N] [--presence N] [--server-threads N]\n";
    return 2;
  }
  raise_file_limit(static_cast<rlim_t>(2 * (args.clients + 2 * args.sessions + args.presence) + 1000));

  const int max_conn = args.clients + 2 * args.sessions + args.presence + 100;
  std::string error;
  std::vector<std::string> server_args = {"--max-connections", std::to_string(max_conn)};
  if (args.server_threads > 0) {
    server_args.push_back("--threads");
    server_args.push_back(std::to_string(args.server_threads));
  }
  auto server = orvanel_server_test::ServerProcess::start(server_args, &error);
  if (!server) {
    std::cerr << "server did not start: " << error << "\n";
    return 1;
  }
  const std::uint16_t port = server->port();
  std::printf("orvanel-server on port %u (pid %d)\n", port, server->pid());

  // Phase 1.
  if (args.clients > 0) {
    const long rss0 = rss_kib(server->pid());
    IdleState st;
    const auto t0 = Clock::now();
    long rss1 = 0;
    double connect_s = 0;
    run_bounded(args.threads, std::chrono::seconds(90), [&](auto& ios) {
      for (int i = 0; i < args.clients; ++i)
        asio::co_spawn(*ios[static_cast<std::size_t>(i) % ios.size()], idle_client(port, i, st), asio::detached);
      asio::co_spawn(*ios[0], idle_watch(&st, args.clients, t0, server->pid(), &connect_s, &rss1, &ios),
                     asio::detached);
    });
    std::printf("idle clients: %d registered, %d failed, in %.2f s (%.0f registrations/s)\n", st.registered.load(),
                st.failed.load(), connect_s, st.registered / std::max(connect_s, 1e-9));
    std::printf("server RSS: %.1f MiB before, %.1f MiB with the clients: %.1f KiB per idle client\n", rss0 / 1024.0,
                rss1 / 1024.0, static_cast<double>(rss1 - rss0) / std::max(1, st.registered.load()));
    // Let the server see the idle clients go before the next phase.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }

  // Phase 2.
  if (args.sessions > 0) {
    RelayStats stats;
    PresenceStats presence;
    const auto setup_deadline = Clock::now() + std::chrono::seconds(20);
    const auto start_at = setup_deadline;  // sessions wait for each other, then start together
    const auto end_at = start_at + std::chrono::seconds(args.seconds);
    double cpu0 = 0, cpu1 = 0;
    run_bounded(args.threads, std::chrono::seconds(args.seconds + 30), [&](auto& ios) {
      for (int i = 0; i < args.sessions; ++i)
        asio::co_spawn(*ios[static_cast<std::size_t>(i) % ios.size()],
                       relay_pair(port, i, args, start_at, end_at, stats), asio::detached);
      for (int i = 0; i < args.presence; ++i)
        asio::co_spawn(*ios[static_cast<std::size_t>(i) % ios.size()],
                       presence_client(port, i, args.presence, start_at, end_at, presence), asio::detached);
      asio::co_spawn(*ios[0], relay_watch(start_at, end_at, server->pid(), &cpu0, &cpu1), asio::detached);
    });
    const double secs = args.seconds;
    std::printf("relayed sessions: %d ready, %d failed; %d fps, frames of %d-%d KiB, %d s\n", stats.ready.load(),
                stats.failed.load(), args.fps, args.min_kib, args.max_kib, args.seconds);
    std::printf("frames: %llu sent, %llu delivered (%.2f%%)\n", static_cast<unsigned long long>(stats.sent.load()),
                static_cast<unsigned long long>(stats.received),
                100.0 * static_cast<double>(stats.received) / std::max<double>(1, static_cast<double>(stats.sent.load())));
    std::printf("throughput through the server: %.1f MiB/s\n", static_cast<double>(stats.bytes) / secs / (1 << 20));
    auto& l = stats.latency_ms;
    const double p50 = percentile(l, 0.50), p95 = percentile(l, 0.95), p99 = percentile(l, 0.99),
                 pmax = percentile(l, 1.0);
    std::printf("latency host -> server -> viewer: p50 %.2f ms, p95 %.2f ms, p99 %.2f ms, max %.2f ms\n", p50, p95,
                p99, pmax);
    std::printf("server CPU: %.0f%% of one core during the relay\n", 100.0 * (cpu1 - cpu0) / secs);
    const double mib = static_cast<double>(stats.bytes) / (1 << 20);
    std::printf("server CPU per relayed MiB: %.2f ms (%.1f s of CPU for %.0f MiB)\n",
                mib > 0 ? 1000.0 * (cpu1 - cpu0) / mib : 0.0, cpu1 - cpu0, mib);
    if (args.presence > 0) {
      std::printf("presence beside the relay: %d clients (%d failed), %ld queries answered, %ld refused\n",
                  args.presence, presence.failed.load(), presence.answered.load(), presence.refused.load());
      auto& a = presence.answer_ms;
      auto& late = presence.late_ms;
      std::printf("presence answers: p50 %.2f ms, p99 %.2f ms, max %.2f ms; the generator's timers late by p99 %.2f ms\n",
                  percentile(a, 0.50), percentile(a, 0.99), percentile(a, 1.0), percentile(late, 0.99));
    }
  }
  const int status = server->stop();
  std::printf("server stopped with status %d\n", status);
  return status == 0 ? 0 : 1;
}
