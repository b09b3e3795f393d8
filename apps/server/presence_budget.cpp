#include "presence_budget.hpp"

#include <algorithm>

namespace orvanel_server {

void PresenceBudget::expire(Asked& a, Clock::time_point now) const {
  while (!a.order.empty() && now - a.order.front().first >= window_) {
    a.ids.erase(a.order.front().second);
    a.order.pop_front();
  }
}

bool PresenceBudget::charge(std::string_view network, const std::vector<std::uint32_t>& ids, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = by_network_.find(std::string(network));
  if (it == by_network_.end()) it = by_network_.emplace(std::string(network), Asked{}).first;
  Asked& a = it->second;
  expire(a, now);
  std::vector<std::uint32_t> fresh;
  for (std::uint32_t id : ids)
    if (!a.ids.count(id) && std::find(fresh.begin(), fresh.end(), id) == fresh.end()) fresh.push_back(id);
  if (a.ids.size() + fresh.size() > max_) {
    if (a.ids.empty()) by_network_.erase(it);
    return false;
  }
  for (std::uint32_t id : fresh) {
    a.ids.insert(id);
    a.order.emplace_back(now, id);
  }
  if (a.ids.empty()) by_network_.erase(it);
  return true;
}

void PresenceBudget::sweep(Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (auto it = by_network_.begin(); it != by_network_.end();) {
    expire(it->second, now);
    it = it->second.ids.empty() ? by_network_.erase(it) : std::next(it);
  }
}

std::size_t PresenceBudget::tracked() const {
  std::lock_guard lock(mu_);
  return by_network_.size();
}

}  // namespace orvanel_server
