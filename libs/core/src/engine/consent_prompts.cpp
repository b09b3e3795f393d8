#include "consent_prompts.hpp"

#include <algorithm>
#include <utility>

namespace orvanel_core::engine {

ConsentPrompts::Arrival ConsentPrompts::arrive(ConsentRequest request) {
  if (!open_) {
    open_ = std::move(request);
    return Arrival::Opened;
  }
  const auto same = [&](const ConsentRequest& r) { return r.session_id == request.session_id; };
  if (same(*open_) || std::any_of(waiting_.begin(), waiting_.end(), same)) return Arrival::Duplicate;
  if (waiting_.size() >= kMaxWaiting) return Arrival::Refused;
  waiting_.push_back(std::move(request));
  return Arrival::Waiting;
}

std::optional<ConsentRequest> ConsentPrompts::close_open() {
  open_.reset();
  if (waiting_.empty()) return std::nullopt;
  open_ = std::move(waiting_.front());
  waiting_.pop_front();
  return open_;
}

ConsentPrompts::Withdrawal ConsentPrompts::withdraw(std::string_view session_id) {
  if (is_open(session_id)) return Withdrawal::Open;
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [&](const ConsentRequest& r) { return r.session_id == session_id; });
  if (it == waiting_.end()) return Withdrawal::None;
  waiting_.erase(it);
  return Withdrawal::Waiting;
}

std::optional<ConsentRequest> ConsentPrompts::clear() {
  waiting_.clear();
  return std::exchange(open_, std::nullopt);
}

}  // namespace orvanel_core::engine
