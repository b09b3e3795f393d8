// The engine given a service URL whose name never resolves: a private network namespace whose
// only name server is a socket of this test that reads the queries and answers none.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <sys/mount.h>

#include <array>

#include "engine_test_support.hpp"
#include "orvanel_core/engine/friendly_error.hpp"
#include "scripted_service.hpp"

namespace orvanel_core::engine::testing {
namespace {

using E = CoreEvent;

// Before any thread starts: a network namespace of the test's own, and a mount namespace whose
// /etc/resolv.conf names a name server inside it, on 127.0.0.53 (each lookup gives up after
// 30 s, far beyond the connect limit). False (and the test skips) when that is not possible.
class SilentResolver {
 public:
  SilentResolver() {
    if (!isolate_network() || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    char path[] = "/tmp/orvanel-resolv-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const std::string conf = "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n";
    const bool written = ::write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
    ::close(fd);
    const bool mounted = written && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);  // the mount keeps the file
    if (!mounted) return;
    boost::system::error_code ec;
    socket_.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket_.bind({boost::asio::ip::make_address("127.0.0.53"), 53}, ec);
    ready_ = !ec;
  }
  bool ready() const { return ready_; }
  // Queries that reached the name server so far.
  std::size_t queries() {
    boost::system::error_code ec;
    while (socket_.available(ec) > 0 && !ec) {
      std::array<char, 1500> buffer;
      boost::asio::ip::udp::endpoint from;
      socket_.receive_from(boost::asio::buffer(buffer), from, 0, ec);
      if (!ec) ++queries_;
    }
    return queries_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_{io_};  // takes the queries and answers none
  bool ready_ = false;
  std::size_t queries_ = 0;
};
SilentResolver silent;

// The first connect to a name that never resolves fails at the 10 s limit with the could-not-reach
// message; a command sent meanwhile is served once the attempt ends (the loop keeps the order
// without a live session); and a service named by its address is reached at once afterwards,
// although the abandoned lookup still hangs.
TEST(EngineDns, ALookupThatNeverAnswersEndsAtTheLimitAndLeavesTheEngineWorking) {
  if (!silent.ready()) GTEST_SKIP() << "needs root for a private network and mount namespace";
  const auto started = std::chrono::steady_clock::now();
  TestEngine engine(test_config("ws://orvanel-service.test:8080/ws"));
  ASSERT_TRUE(engine.wait_status("Connecting\u2026", 5s));
  std::this_thread::sleep_for(2s);
  engine.send(EngineCommand::SetUnattended{true, std::nullopt});

  auto failed = engine.wait_for<E::Error>([](const E::Error& e) { return e.message == kCouldNotReach; }, 30s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(failed) << "no could-not-reach error";
  EXPECT_GE(took, 9s);
  EXPECT_LE(took, 20s);
  EXPECT_GT(silent.queries(), 0u) << "the lookup never reached the private name server";
  engine.rewind();
  EXPECT_TRUE(engine.wait_for<E::Error>(
      [](const E::Error& e) { return e.message == "Set a password before enabling unattended access."; }, 5s))
      << "the command sent during the attempt was lost";

  ScriptedService service("111111111");
  const auto moved = std::chrono::steady_clock::now();
  engine.send(EngineCommand::SetServerUrl{service.url()});
  EXPECT_EQ(engine.registered(10s), "111111111");
  EXPECT_LT(std::chrono::steady_clock::now() - moved, 5s);
}

}  // namespace
}  // namespace orvanel_core::engine::testing
