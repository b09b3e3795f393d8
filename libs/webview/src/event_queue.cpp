#include "event_queue.hpp"

namespace webview::detail {

bool EventQueue::push(PendingEvent event) {
  std::lock_guard lock(mu_);
  if (auto it = names_.find(event.name); it != names_.end() && it->second == NameState::Closed) {
    return false;
  }
  if (!event.coalesce_key.empty()) {
    if (auto old = by_key_.find(event.coalesce_key); old != by_key_.end()) {
      queue_.erase(old->second);
      by_key_.erase(old);
    }
  }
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
}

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
    if (!it->coalesce_key.empty()) by_key_.erase(it->coalesce_key);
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

}  // namespace webview::detail
