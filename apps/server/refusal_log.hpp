#pragma once
// Log lines for refusals (requests over a limit, connections over a bound) at most once a
// second per reason: the first refusal is logged at once, the ones after it within the second
// are counted and logged together. Reasons are fixed texts of the service, never outside input.
// Safe to use from every I/O thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace orvanel_server {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;

  void note(std::string_view reason, Clock::time_point now = Clock::now());
  // Logs the counts still waiting whose second is over (called a few times a second).
  void flush(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point logged{};
    std::uint64_t waiting = 0;
  };
  void write(std::string_view reason, Entry& e, std::uint64_t count, Clock::time_point now);

  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace orvanel_server
