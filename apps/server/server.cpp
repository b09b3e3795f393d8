#include "server.hpp"

#include "address_store.hpp"
#include "fill_gate.hpp"
#include "hub.hpp"
#include "io_threads.hpp"
#include "limits.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "memory_budget.hpp"
#include "refusal_log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <iostream>
#include <thread>
#include <vector>

namespace orvanel_server {
namespace {

orvanel::Result<std::unique_ptr<boost::asio::ssl::context>> make_tls(const Options& o) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(*o.tls_cert, ec);
  if (ec) return orvanel::make_error("TLS certificate " + *o.tls_cert, ec.message());
  ctx->use_private_key_file(*o.tls_key, ssl::context::pem, ec);
  if (ec) return orvanel::make_error("TLS key " + *o.tls_key, ec.message());
  return ctx;
}

std::string url_of(const boost::asio::ip::tcp::endpoint& ep, bool tls) {
  const auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return std::string(tls ? "wss://" : "ws://") + host + ":" + std::to_string(ep.port()) + "/ws";
}

// One I/O thread for each processor this process may run on, unless --threads says otherwise.
unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(n, 1));
}

// Each open connection holds a file descriptor: the soft limit is raised to the hard one, and the
// cap enforced is what that limit can hold, less what the service keeps for its own files (the
// store, the log, the listening socket, the event loop's), so that accepts never fail for want
// of descriptors before the cap refuses anyone.
constexpr std::size_t kOwnFiles = 64;

std::size_t enforced_cap(std::size_t max_connections) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    SERVER_WARN("open-file limit unknown; connection cap {} (--max-connections)", max_connections);
    return max_connections;
  }
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &rl);
    (void)getrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur == RLIM_INFINITY) {
    SERVER_INFO("connection cap {} (--max-connections; no open-file limit)", max_connections);
    return max_connections;
  }
  const auto files = static_cast<std::size_t>(rl.rlim_cur);
  const std::size_t fits = files > kOwnFiles ? files - kOwnFiles : 1;
  if (fits < max_connections) {
    SERVER_WARN("connection cap {}: open-file limit {} less {} for the service's own files is below "
                "--max-connections {} (raise the limit, ulimit -n, to serve more)",
                fits, files, kOwnFiles, max_connections);
    return fits;
  }
  SERVER_INFO("connection cap {} (--max-connections; open-file limit {})", max_connections, files);
  return max_connections;
}

constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// Addresses of installations unused for 180 days are given up, those of installations that
// never had a session after 7 days: at start, then daily.
boost::asio::awaitable<void> clean_up_daily(Hub& hub) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    auto removed = hub.remove_unused(std::chrono::hours(24 * 180), std::chrono::hours(24 * 7));
    if (!removed) {
      SERVER_ERROR("{}", removed.error());
    } else if (*removed > 0) {
      SERVER_INFO("removed {} addresses unused for 180 days (7 days when never in a session)", *removed);
    }
    timer.expires_after(std::chrono::hours(24));
    if (auto [ec] = co_await timer.async_wait(kTuple); ec) co_return;
  }
}

// The hub's clock: expiring requests, logging counted refusals.
boost::asio::awaitable<void> run_clock(Hub& hub) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    hub.tick(std::chrono::steady_clock::now());
    timer.expires_after(std::chrono::milliseconds(200));
    if (auto [ec] = co_await timer.async_wait(kTuple); ec) co_return;
  }
}

// After a signal: accepts end, every client is told to go, and the loop stops once the last one
// has gone, after two seconds at the latest, or at a second signal.
boost::asio::awaitable<void> stop_on_signal(boost::asio::signal_set& signals, Listener& listener, Hub& hub,
                                            std::function<void()> stop) {
  auto [ec, sig] = co_await signals.async_wait(kTuple);
  if (ec) co_return;
  SERVER_INFO("signal {}: shutting down", sig);
  listener.stop();
  hub.close_all();
  const auto ex = co_await boost::asio::this_coro::executor;
  // Either cancel runs on this executor after the wait below has begun, so neither comes first;
  // each holds the timer, which may be cancelled once more after the wait has ended.
  auto done = std::make_shared<boost::asio::steady_timer>(ex, std::chrono::seconds(2));
  hub.when_empty([done, ex] { boost::asio::post(ex, [done] { done->cancel(); }); });
  signals.async_wait([done](const boost::system::error_code& e, int) {
    if (!e) done->cancel();
  });
  co_await done->async_wait(kTuple);
  stop();
}

}  // namespace

int run_server(const Options& options) {
  std::signal(SIGPIPE, SIG_IGN);
  Limits limits;
  limits.max_connections = enforced_cap(options.max_connections);
  limits.max_per_network = options.max_per_address;
  limits.idle_timeout = std::chrono::seconds(options.idle_timeout_s);
  limits.request_expiry = std::chrono::milliseconds(options.request_timeout_ms);
  limits.memory_budget = options.memory_budget_mib << 20;
  limits.stall_timeout = std::chrono::seconds(options.stall_timeout_s);
  limits.bookkeeping_budget = options.bookkeeping_mib << 20;
  SERVER_INFO("per source network: {} connections ({} per /56, {} per /48); {} kept for known installations",
              limits.per_network_bound(), limits.places().per_level[1], limits.places().per_level[2],
              limits.places().kept_for_known);

  auto store = AddressStore::open(options.data_dir);
  if (!store) {
    SERVER_ERROR("{}", store.error());
    return 1;
  }
  std::unique_ptr<boost::asio::ssl::context> tls;
  if (options.tls_cert) {
    auto t = make_tls(options);
    if (!t) {
      SERVER_ERROR("{}", t.error());
      return 1;
    }
    tls = std::move(*t);
  }

  // Frames still queued when the loop ends give their bytes back to the budget, so it outlives it.
  MemoryBudget budget(limits.memory_budget);
  const unsigned threads = options.threads != 0 ? options.threads : processors();
  IoThreads io(threads);
  // The service's own timers and its signals run on the first thread.
  auto control = io.first().get_executor();
  RefusalLog refusals;
  // Half the I/O threads at most fill large frames; the others serve everyone else meanwhile.
  // (Its waiters hold timers of the loop, so it goes before the loop does.)
  FillGate fill_gate(std::max(1u, threads / 2));
  Hub hub(**store, limits, refusals, budget, fill_gate);
  auto listener = Listener::open(io, options.listen, options.port, tls.get(), hub, limits, refusals);
  if (!listener) {
    SERVER_ERROR("{}", listener.error());
    return 1;
  }
  const std::string url = url_of((*listener)->local_endpoint(), tls != nullptr);
  (*listener)->start();
  SERVER_INFO("listening on {}{}", url, options.data_dir ? "" : " (addresses kept in memory only)");
  std::cout << "orvanel-server listening on " << url << std::endl;

  boost::asio::co_spawn(control, clean_up_daily(hub), boost::asio::detached);
  boost::asio::co_spawn(control, run_clock(hub), boost::asio::detached);
  boost::asio::signal_set signals(control, SIGINT, SIGTERM);
  boost::asio::co_spawn(control, stop_on_signal(signals, **listener, hub, [&io] { io.stop(); }), boost::asio::detached);
  SERVER_INFO("{} I/O threads", io.size());
  // A fault escaping a handler on any thread stops the service, as it would with one thread.
  const bool ok = io.run();
  SERVER_INFO("stopped");
  return ok ? 0 : 1;
}

}  // namespace orvanel_server
