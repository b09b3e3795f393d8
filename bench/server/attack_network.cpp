// Attacks on what one network may ask of the service, whatever number of connections it uses:
// scanning presence, blind connect requests, a crowd of connections locking a host out, one IPv6
// /64 posing as many machines, and a few networks filling the connection cap.

#include "attack.hpp"

#include <netinet/in.h>

#include <random>

#ifndef IPV6_FREEBIND
#define IPV6_FREEBIND 78  // linux/in6.h
#endif

namespace orvanel_load {

namespace {

// Connects from `source` (a fresh socket each time) and registers; the answer's kind.
enum class Reg { registered, refused, failed };

asio::awaitable<Reg> register_as(Ws& ws, const std::string& install, beast::flat_buffer& buf) {
  const std::string reg = CM{CM::Register{"attacker", "Linux", false, install}}.serialize();
  if (!co_await write_text(ws, reg)) co_return Reg::failed;
  auto m = co_await read_message(ws, buf);
  if (!m) co_return Reg::failed;
  co_return std::holds_alternative<SM::Registered>(m->value) ? Reg::registered : Reg::refused;
}

// Registers the installation once from a network of its own, so that it is known when it
// comes back from the attacking network (which may add only a few new ones a minute).
asio::awaitable<bool> make_known(std::uint16_t port, const std::string& install, int source) {
  // (Every argument of a co_await is an lvalue: GCC 12 may destroy a temporary there twice.)
  Ws ws(co_await asio::this_coro::executor);
  const std::string from = source_address(source);
  if (!co_await open(ws, port, from)) co_return false;
  beast::flat_buffer buf;
  const Reg r = co_await register_as(ws, install, buf);
  beast::error_code ec;
  beast::get_lowest_layer(ws).socket().close(ec);
  co_return r == Reg::registered;
}

// Reads (answering pings) until the connection ends.
asio::awaitable<void> sit(Ws& ws, beast::flat_buffer& buf) {
  for (;;) {
    buf.consume(buf.size());
    auto [ec, n] = co_await ws.async_read(buf, tuple);
    if (ec) co_return;
  }
}

// A WebSocket from any address of the /64 (IPV6_FREEBIND, with the /64 routed to loopback) to
// the service's IPv6 loopback.
asio::awaitable<bool> open_v6(Ws& ws, std::uint16_t port, const asio::ip::address_v6& source) {
  auto& lowest = beast::get_lowest_layer(ws);
  lowest.expires_after(std::chrono::seconds(10));
  beast::error_code ec;
  lowest.socket().open(asio::ip::tcp::v6(), ec);
  if (ec) co_return false;
  const int one = 1;
  ::setsockopt(lowest.socket().native_handle(), IPPROTO_IPV6, IPV6_FREEBIND, &one, sizeof one);
  lowest.socket().bind({source, 0}, ec);
  if (ec) co_return false;
  auto [cec] = co_await lowest.async_connect({asio::ip::make_address("::1"), port}, tuple);
  if (cec) co_return false;
  auto [hec] = co_await ws.async_handshake("[::1]:" + std::to_string(port), "/ws", tuple);
  lowest.expires_never();
  co_return !hec;
}

}  // namespace

// Registered clients of one network asking for 64 new addresses a query, as fast as answered.
asio::awaitable<void> presence_attacker(std::uint16_t port, int n, Counters& c) {
  static std::atomic<int> next_block{0};
  Ws ws(co_await asio::this_coro::executor);
  const std::string network = kScanNetwork;
  const std::string install = "scan-" + std::to_string(n);
  if (!co_await open(ws, port, network)) co_return;
  beast::flat_buffer buf;
  if (co_await register_as(ws, install, buf) != Reg::registered) co_return;
  for (;;) {
    std::vector<std::string> ids;
    const int first = 100000000 + 64 * next_block++;
    for (int i = 0; i < 64; ++i) ids.push_back(std::to_string(first + i));
    const std::string q = CM{CM::QueryPresence{std::move(ids)}}.serialize();
    if (!co_await write_text(ws, q)) co_return;
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    if (std::holds_alternative<SM::Presence>(m->value)) {
      c.ok += 64;
    } else {
      ++c.refused;
    }
  }
}

// Registered clients of one network asking addresses in turn, 50 requests at a time.
asio::awaitable<void> blind_attacker(std::uint16_t port, int n, Counters& c) {
  static std::atomic<int> next_id{100000000};
  Ws ws(co_await asio::this_coro::executor);
  const std::string network = kBlindNetwork;
  const std::string install = "blind-" + std::to_string(n);
  if (!co_await open(ws, port, network)) co_return;
  beast::flat_buffer buf;
  if (co_await register_as(ws, install, buf) != Reg::registered) co_return;
  for (;;) {
    for (int i = 0; i < 50; ++i) {
      const std::string ask = CM{CM::Connect{std::to_string(next_id++), std::nullopt}}.serialize();
      if (!co_await write_text(ws, ask)) co_return;
    }
    for (int i = 0; i < 50; ++i) {
      auto m = co_await read_message(ws, buf);
      if (!m) co_return;
      auto* e = std::get_if<SM::Error>(&m->value);
      if (e && e->message.find("not online") != std::string::npos) {
        ++c.ok;
      } else {
        ++c.refused;
      }
    }
  }
}

// One of many connections of one network, each an installation of its own, asking the
// well-behaved host again and again.
asio::awaitable<void> lockout_attacker(std::uint16_t port, int n, Counters& c, GoodHost& host) {
  const std::string install = "crowd-" + std::to_string(n);
  if (!co_await make_known(port, install, 10000 + n)) co_return;
  Ws ws(co_await asio::this_coro::executor);
  const std::string network = kCrowdNetwork;
  if (!co_await open(ws, port, network)) co_return;
  beast::flat_buffer buf;
  if (co_await register_as(ws, install, buf) != Reg::registered) co_return;
  const std::string host_id = co_await host_address(host);
  const std::string ask = CM{CM::Connect{host_id, std::nullopt}}.serialize();
  for (;;) {
    if (!co_await write_text(ws, ask)) co_return;
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    if (std::holds_alternative<SM::Denied>(m->value)) {
      ++c.ok;  // it reached the host, which said no
    } else {
      ++c.refused;
      co_await pause(std::chrono::milliseconds(100));
    }
  }
}

// Clients from ever new addresses of one /64, each registering a new installation and staying.
asio::awaitable<void> slash64_attacker(std::uint16_t port, int n, Counters& c) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 7919u + 1);
  const auto prefix = asio::ip::make_address_v6(std::string(kHousehold) + "0").to_bytes();
  for (int i = 0;; ++i) {
    auto bytes = prefix;
    const std::uint64_t host_part = rng();
    for (int b = 0; b < 8; ++b) bytes[static_cast<std::size_t>(8 + b)] = static_cast<unsigned char>(host_part >> (8 * b));
    Ws ws(co_await asio::this_coro::executor);
    beast::flat_buffer buf;
    const auto source = asio::ip::make_address_v6(bytes);
    const std::string install = "v6-" + std::to_string(n) + "-" + std::to_string(i);
    if (co_await open_v6(ws, port, source) && co_await register_as(ws, install, buf) == Reg::registered) {
      ++c.ok;
      co_await sit(ws, buf);
      continue;
    }
    ++c.refused;
    co_await pause(std::chrono::milliseconds(200));
  }
}

// Idle registered clients from a few networks, as many as each network is let hold, renewed
// when closed or refused.
asio::awaitable<void> capfill_attacker(std::uint16_t port, int n, Counters& c) {
  const std::string install = "fill-" + std::to_string(n);
  const std::string network = "127.0.0." + std::to_string(50 + n % kCapNetworks);
  if (!co_await make_known(port, install, n / 10)) co_return;  // ten new installations per source
  for (;;) {
    Ws ws(co_await asio::this_coro::executor);
    beast::flat_buffer buf;
    if (co_await open(ws, port, network) && co_await register_as(ws, install, buf) == Reg::registered) {
      ++c.ok;
      co_await sit(ws, buf);
      continue;
    }
    ++c.refused;
    co_await pause(std::chrono::seconds(1));
  }
}

}  // namespace orvanel_load
