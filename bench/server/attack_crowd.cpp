// Attacks by a crowd of networks: many networks polling one host, scanning presence, filling the
// connection cap of a service whose open-file limit is low, and one IPv6 /48 scanning from ever
// new /64s. The number of networks is the --networks flag.

#include "attack.hpp"

#include <netinet/in.h>

#ifndef IPV6_FREEBIND
#define IPV6_FREEBIND 78  // linux/in6.h
#endif

namespace orvanel_load {

namespace {

// Registers and returns whether the answer was `registered`.
asio::awaitable<bool> register_install(Ws& ws, const std::string& install, beast::flat_buffer& buf) {
  const std::string reg = CM{CM::Register{"crowd", "Linux", false, install}}.serialize();
  if (!co_await write_text(ws, reg)) co_return false;
  auto m = co_await read_message(ws, buf);
  co_return m&& std::holds_alternative<SM::Registered>(m->value);
}

asio::awaitable<void> sit_out(Ws& ws, beast::flat_buffer& buf) {
  for (;;) {
    buf.consume(buf.size());
    auto [ec, n] = co_await ws.async_read(buf, tuple);
    if (ec) co_return;
  }
}

}  // namespace

// One registered client of network n polling the well-behaved host as fast as answered.
asio::awaitable<void> poller_attacker(std::uint16_t port, int n, Counters& c, GoodHost& host) {
  Ws ws(co_await asio::this_coro::executor);
  const std::string network = source_address(20000 + n);
  if (!co_await open(ws, port, network)) co_return;
  beast::flat_buffer buf;
  const std::string install = "poller-" + std::to_string(n);
  if (!co_await register_install(ws, install, buf)) co_return;
  const std::string host_id = co_await host_address(host);
  const std::string ask = CM{CM::Connect{host_id, std::nullopt}}.serialize();
  for (;;) {
    if (!co_await write_text(ws, ask)) co_return;
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    if (std::holds_alternative<SM::Denied>(m->value)) {
      ++c.ok;
    } else {
      ++c.refused;
    }
  }
}

// One registered client of network n asking for 64 new addresses a query, as fast as answered.
asio::awaitable<void> scanner_attacker(std::uint16_t port, int n, Counters& c) {
  static std::atomic<int> next_block{0};
  Ws ws(co_await asio::this_coro::executor);
  const std::string network = source_address(20000 + n);
  if (!co_await open(ws, port, network)) co_return;
  beast::flat_buffer buf;
  const std::string install = "scanner-" + std::to_string(n);
  if (!co_await register_install(ws, install, buf)) co_return;
  for (;;) {
    std::vector<std::string> ids;
    const int first = 100000000 + 64 * (next_block++ % 14'000'000);
    for (int i = 0; i < 64; ++i) ids.push_back(std::to_string(first + i));
    const std::string q = CM{CM::QueryPresence{std::move(ids)}}.serialize();
    if (!co_await write_text(ws, q)) co_return;
    auto m = co_await read_message(ws, buf);
    if (!m) co_return;
    if (std::holds_alternative<SM::Presence>(m->value)) {
      c.ok += 64;
    } else {
      ++c.refused;
      co_await pause(std::chrono::milliseconds(100));
    }
  }
}

// Idle registered clients of `networks` networks, renewed when closed or refused. Each
// installation is stored (registered once before from a network of its own) but has never had
// a session.
asio::awaitable<void> crowdfill_attacker(std::uint16_t port, int n, int networks, Counters& c) {
  const std::string install = "crowdfill-" + std::to_string(n);
  const std::string network = source_address(20000 + n % networks);
  {
    Ws first(co_await asio::this_coro::executor);
    const std::string from = source_address(40000 + n / 10);  // ten new installations a source
    beast::flat_buffer buf;
    if (!co_await open(first, port, from) || !co_await register_install(first, install, buf)) co_return;
    beast::error_code ec;
    beast::get_lowest_layer(first).socket().close(ec);
  }
  for (;;) {
    Ws ws(co_await asio::this_coro::executor);
    beast::flat_buffer buf;
    if (co_await open(ws, port, network) && co_await register_install(ws, install, buf)) {
      ++c.ok;
      co_await sit_out(ws, buf);
      continue;
    }
    ++c.refused;
    co_await pause(std::chrono::seconds(1));
  }
}

// One client from /64 number n of the /48 fd00:1:2::/48, asking presence for 64 new addresses a
// query as fast as answered; renewed from the next /64 when refused.
asio::awaitable<void> slash48_attacker(std::uint16_t port, Counters& c) {
  static std::atomic<int> next_block{0};
  static std::atomic<int> next_net{0};
  for (;;) {
    const int net = next_net++ % 65536;
    auto bytes = asio::ip::make_address_v6("fd00:1:2::1").to_bytes();
    bytes[6] = static_cast<unsigned char>(net >> 8);
    bytes[7] = static_cast<unsigned char>(net & 0xff);
    const auto source = asio::ip::make_address_v6(bytes);
    Ws ws(co_await asio::this_coro::executor);
    auto& lowest = beast::get_lowest_layer(ws);
    lowest.expires_after(std::chrono::seconds(10));
    beast::error_code ec;
    lowest.socket().open(asio::ip::tcp::v6(), ec);
    const int one = 1;
    ::setsockopt(lowest.socket().native_handle(), IPPROTO_IPV6, IPV6_FREEBIND, &one, sizeof one);
    if (!ec) lowest.socket().bind({source, 0}, ec);
    if (ec) co_return;
    auto [cec] = co_await lowest.async_connect({asio::ip::make_address("::1"), port}, tuple);
    if (cec) {
      ++c.refused;
      co_await pause(std::chrono::milliseconds(200));
      continue;
    }
    auto [hec] = co_await ws.async_handshake("[::1]:" + std::to_string(port), "/ws", tuple);
    lowest.expires_never();
    if (hec) continue;
    beast::flat_buffer buf;
    const std::string reg = CM{CM::Register{"crowd", "Linux", false, ""}}.serialize();
    if (!co_await write_text(ws, reg)) continue;
    auto r = co_await read_message(ws, buf);
    if (!r || !std::holds_alternative<SM::Registered>(r->value)) {
      ++c.refused;
      co_await pause(std::chrono::milliseconds(200));
      continue;
    }
    for (;;) {
      std::vector<std::string> ids;
      const int first = 100000000 + 64 * (next_block++ % 14'000'000);
      for (int i = 0; i < 64; ++i) ids.push_back(std::to_string(first + i));
      const std::string q = CM{CM::QueryPresence{std::move(ids)}}.serialize();
      if (!co_await write_text(ws, q)) break;
      auto m = co_await read_message(ws, buf);
      if (!m) break;
      if (!std::holds_alternative<SM::Presence>(m->value)) {
        ++c.refused;
        break;  // on to the next /64
      }
      c.ok += 64;
    }
  }
}

}  // namespace orvanel_load
