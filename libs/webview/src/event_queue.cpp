/*
 * Holds events between the threads that push them and the main thread that takes them in batches,
 * all under one mutex. A name the page has not mentioned keeps its events queued, a live name
 * delivers them, and a closed one discards them. Events with a state key are remembered when
 * taken, so reset() can queue them again for a page that starts over.
 */
#include "event_queue.hpp"

#include <algorithm>

namespace webview::detail {

// Returns true when the caller must schedule a wake-up. Later pushes return false until woken()
// runs, so a burst costs one wake-up; false can also mean the event was dropped.
bool EventQueue::push(PendingEvent event) {
  PendingEvent old_event;  // a replaced payload is freed after the lock is released
  std::lock_guard lock(mu_);
  if (closed_) return false;
  if (auto it = names_.find(event.name); it != names_.end() && it->second == NameState::Closed) {
    return false;
  }
  // The newer event does not take the old one's place: it gets a new seq and joins the end of the
  // queue.
  if (!event.coalesce_key.empty()) {
    if (auto old = by_key_.find(event.coalesce_key); old != by_key_.end()) {
      old_event = std::move(*old->second);
      queue_.erase(old->second);
      by_key_.erase(old);
      ++replaced_;
    }
  }
  event.seq = next_seq_++;
  queue_.push_back(std::move(event));
  if (!queue_.back().coalesce_key.empty()) by_key_[queue_.back().coalesce_key] = std::prev(queue_.end());
  if (wake_pending_) return false;
  wake_pending_ = true;
  return true;
}

void EventQueue::woken() {
  std::lock_guard lock(mu_);
  wake_pending_ = false;
}

// Does not deliver by itself; the caller has to wake the main thread for events already held.
void EventQueue::listen(const std::string& name) {
  std::lock_guard lock(mu_);
  names_[name] = NameState::Live;
}

void EventQueue::unlisten(const std::string& name) {
  std::lock_guard lock(mu_);
  names_[name] = NameState::Closed;
}

void EventQueue::reset() {
  std::lock_guard lock(mu_);
  names_.clear();
  if (closed_ || state_.empty()) return;
  std::vector<std::uint64_t> queued;  // a replay still waiting from an earlier reset
  for (const auto& e : queue_) {
    if (!e.state_key.empty()) queued.push_back(e.seq);
  }
  std::vector<PendingEvent> kept;
  for (const auto& [key, e] : state_) {
    // Example: remembered seqs 3 and 7, with 7 still queued as a replay. Only 3 is added, so 7 is
    // not sent twice.
    if (std::find(queued.begin(), queued.end(), e.seq) == queued.end()) kept.push_back(e);
  }
  std::sort(kept.begin(), kept.end(), [](const PendingEvent& a, const PendingEvent& b) { return a.seq < b.seq; });
  // Pushed to the front from last to first, which leaves the replays in ascending seq order ahead
  // of newer events.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    it->coalesce_key.clear();  // a replay is never replaced by a newer frame
    queue_.push_front(std::move(*it));
  }
}

void EventQueue::close() {
  // Declared before the lock, so the events are destroyed after it is released.
  List dropped;
  std::lock_guard lock(mu_);
  closed_ = true;
  dropped.swap(queue_);
  by_key_.clear();
  state_.clear();
}

// Skips held names without blocking the others, so order is kept within a name but not across
// names. The first event goes out whatever its size, or one larger than max_bytes would block the
// queue.
std::vector<PendingEvent> EventQueue::take(std::size_t max_events, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  std::vector<PendingEvent> out;
  std::size_t bytes = 0;
  for (auto it = queue_.begin(); it != queue_.end() && out.size() < max_events && (out.empty() || bytes < max_bytes);) {
    auto state = names_.find(it->name);
    if (state == names_.end()) {
      ++it;  // held until the document listens
      continue;
    }
    // by_key_ points into queue_, so the entry must go before the event does. Replays have no key
    // and cannot remove a newer event's entry.
    if (!it->coalesce_key.empty()) by_key_.erase(it->coalesce_key);
    // Clearing comes before storing, so an event may clear a key and set it again. Both also
    // happen for closed names, and the copy must be made before the move below.
    for (const std::string& key : it->clears) state_.erase(key);
    if (!it->state_key.empty()) state_[it->state_key] = *it;
    if (state->second == NameState::Live) {
      bytes += it->json.size();
      out.push_back(std::move(*it));
    }
    it = queue_.erase(it);
  }
  return out;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::uint64_t EventQueue::replaced() const {
  std::lock_guard lock(mu_);
  return replaced_;
}

}  // namespace webview::detail
