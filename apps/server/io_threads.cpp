#include "io_threads.hpp"

#include "log.hpp"

#include <exception>
#include <thread>

namespace orvanel_server {

IoThreads::IoThreads(unsigned threads) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    // Each context has exactly one thread, yet is not told so (a concurrency hint of 1): with
    // it, Asio keeps what a handler posts to its own context aside until the handler returns,
    // so a post from another thread meanwhile overtakes it. What the hub hands a connection
    // must reach it in the order called (a close, then nothing after it: no peer_left to a
    // client that the stopping service is closing).
    contexts_.push_back(std::make_unique<boost::asio::io_context>());
    work_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

IoThreads::Executor IoThreads::next() {
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()]->get_executor();
}

bool IoThreads::run() {
  std::atomic<bool> failed{false};
  auto run_one = [&](boost::asio::io_context& io) {
    try {
      io.run();
    } catch (const std::exception& e) {
      SERVER_ERROR("{}", e.what());
      failed = true;
      stop();
    }
  };
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < contexts_.size(); ++i) pool.emplace_back(run_one, std::ref(*contexts_[i]));
  run_one(*contexts_.front());
  for (auto& t : pool) t.join();
  return !failed;
}

void IoThreads::stop() {
  for (auto& io : contexts_) io->stop();
}

}  // namespace orvanel_server
