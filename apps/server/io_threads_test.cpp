#include "io_threads.hpp"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvanel_server {
namespace {

using namespace std::chrono_literals;

// What is posted to one thread's context runs in the order posted, whichever thread posted it:
// here a handler on the first thread posts to its own context, and before it returns another
// thread posts there too. The hub relies on it: a connection told to close, then handed a
// message by another connection's thread, drops the message.
TEST(IoThreads, PostsToAContextRunInTheOrderPostedFromAnyThread) {
  IoThreads io(2);
  const auto first = io.next();
  const auto second = io.next();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;
  bool other_posted = false;
  auto note = [&](const char* what) {
    std::lock_guard lock(mu);
    ran.emplace_back(what);
    cv.notify_all();
  };
  boost::asio::post(first, [&] {
    boost::asio::post(first, [&] { note("posted by its own thread"); });
    boost::asio::post(second, [&] {
      boost::asio::post(first, [&] { note("posted by the other thread"); });
      std::lock_guard lock(mu);
      other_posted = true;
      cv.notify_all();
    });
    // The handler returns only once the other thread has posted.
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return other_posted; }));
  });
  std::thread runner([&] { io.run(); });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ran.size() == 2; }));
  }
  io.stop();
  runner.join();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted by its own thread", "posted by the other thread"}));
}

}  // namespace
}  // namespace orvanel_server
