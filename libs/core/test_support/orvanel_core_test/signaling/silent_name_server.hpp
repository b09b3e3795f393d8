// Test support: name lookups of this process go to a name server that reads every query and
// answers none. A private mount namespace lays a resolv.conf of its own over the system's
// (made before any thread starts, which unshare requires); the name server is a UDP socket of
// the test on `address`, port 53, and each lookup gives up after `timeout_s` seconds. The
// address must belong to this machine's loopback or a namespace the test made itself.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>

namespace orvanel_core::testing {

class SilentNameServer {
 public:
  // ready() is false (and a test should skip) when the namespace or the socket is not possible.
  SilentNameServer(const std::string& address, int timeout_s) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    char path[] = "/tmp/orvanel-resolv-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    const std::string conf =
        "nameserver " + address + "\noptions timeout:" + std::to_string(timeout_s) + " attempts:1\n";
    const bool written = ::write(fd, conf.data(), conf.size()) == static_cast<ssize_t>(conf.size());
    ::close(fd);
    const bool mounted = written && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(path);  // the mount keeps the file
    if (!mounted) return;
    boost::system::error_code ec;
    const auto where = boost::asio::ip::make_address(address, ec);
    if (!ec) socket_.open(boost::asio::ip::udp::v4(), ec);
    if (!ec) socket_.bind({where, 53}, ec);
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

}  // namespace orvanel_core::testing
