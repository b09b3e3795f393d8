/*
 * Counts refusals per reason under one mutex; a count is written by the first note() or flush()
 * that comes kEvery or more after that reason's last line, and write() then starts it again from
 * zero.
 */
#include "refusal_log.hpp"

#include "log.hpp"

namespace orvanel_server {

constexpr auto kEvery = std::chrono::seconds(1);

void RefusalLog::write(std::string_view reason, Entry& e, std::uint64_t count, Clock::time_point now) {
  if (count == 1) {
    SERVER_WARN("refused: {}", reason);
  } else {
    SERVER_WARN("refused {} times in the last second: {}", count, reason);
  }
  e.logged = now;
  e.waiting = 0;
}

void RefusalLog::note(std::string_view reason, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(reason);
  if (it == entries_.end()) it = entries_.emplace(std::string(reason), Entry{}).first;
  Entry& e = it->second;
  ++e.waiting;
  // A default time point means never logged, so a new reason is written whatever the clock reads.
  if (e.logged == Clock::time_point{} || now - e.logged >= kEvery) write(it->first, e, e.waiting, now);
}

void RefusalLog::flush(Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (auto& [reason, e] : entries_)
    if (e.waiting > 0 && now - e.logged >= kEvery) write(reason, e, e.waiting, now);
}

}  // namespace orvanel_server
