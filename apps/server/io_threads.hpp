#pragma once
// The service's I/O threads: an io_context for each, run by that thread alone, so that all of
// one connection's work (its reads, its writes, its timers) stays on one thread and takes no
// lock of Asio's to move between threads. New connections are spread over them in turn. What
// one connection hands another on a different thread (a relay frame, a message) is posted to
// that one's context.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace orvanel_server {

class IoThreads {
 public:
  using Executor = boost::asio::io_context::executor_type;

  explicit IoThreads(unsigned threads);
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  unsigned size() const { return static_cast<unsigned>(contexts_.size()); }
  // The first thread's context: the service's own work (accepting, its clock, signals) runs there.
  boost::asio::io_context& first() { return *contexts_.front(); }
  // The context for the next connection.
  Executor next();

  // Runs every context until stop(), the first on the calling thread; false when a fault escaped
  // a handler on any thread, which stops them all as it would stop one.
  bool run();
  // May be called from any thread.
  void stop();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<boost::asio::executor_work_guard<Executor>> work_;
  std::atomic<unsigned> next_{0};
};

}  // namespace orvanel_server
