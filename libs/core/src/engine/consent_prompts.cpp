/*
 * Keeps one open request and a queue behind it, with known requests ahead of strangers. Requests
 * wait only while one is open: arrive fills an empty open place first, and close_open refills it
 * from the front of the queue. Nothing here sends, reads a clock or locks, so the caller passes
 * the time in and acts on the outcomes.
 */
#include "consent_prompts.hpp"

#include <algorithm>
#include <utility>

namespace orvanel_core::engine {

ConsentPrompts::Outcome ConsentPrompts::arrive(ConsentRequest request) {
  if (!open_) {
    open_ = std::move(request);
    return {Arrival::Opened, std::nullopt};
  }
  const auto same = [&](const ConsentRequest& r) { return r.session_id == request.session_id; };
  if (same(*open_) || std::any_of(waiting_.begin(), waiting_.end(), same)) return {Arrival::Duplicate, std::nullopt};
  // Used only to tell whether a stranger waits. The pop_back below may remove the very element it
  // points at, so the insert position is searched for afresh.
  const auto first_stranger =
      std::find_if(waiting_.begin(), waiting_.end(), [](const ConsentRequest& r) { return !r.known; });
  if (!request.known) {
    if (waiting_.size() >= kMaxWaiting) return {Arrival::Refused, std::nullopt};
    waiting_.push_back(std::move(request));
    return {Arrival::Waiting, std::nullopt};
  }
  std::optional<ConsentRequest> bumped;
  // With k1, s1, s2, s3 waiting, k2 bumps s3 and the queue becomes k1, k2, s1, s2. With four known
  // ones waiting nobody is bumped and the queue grows to five.
  if (waiting_.size() >= kMaxWaiting) {
    if (first_stranger != waiting_.end()) {
      bumped = std::move(waiting_.back());  // strangers stand last: this is the newest of them
      waiting_.pop_back();
    } else if (waiting_.size() >= kMaxWaitingKnown) {
      return {Arrival::Refused, std::nullopt};
    }
  }
  // Behind the known computers already waiting, ahead of every stranger.
  const auto at = std::find_if(waiting_.begin(), waiting_.end(), [](const ConsentRequest& r) { return !r.known; });
  waiting_.insert(at, std::move(request));
  return {Arrival::Waiting, std::move(bumped)};
}

std::optional<ConsentRequest> ConsentPrompts::close_open() {
  open_.reset();
  if (waiting_.empty()) return std::nullopt;
  open_ = std::move(waiting_.front());
  waiting_.pop_front();
  return open_;
}

ConsentPrompts::Withdrawal ConsentPrompts::withdraw(std::string_view session_id) {
  // The open request stays in place so that the caller can still read it before close_open.
  if (is_open(session_id)) return Withdrawal::Open;
  auto it = std::find_if(waiting_.begin(), waiting_.end(),
                         [&](const ConsentRequest& r) { return r.session_id == session_id; });
  if (it == waiting_.end()) return Withdrawal::None;
  waiting_.erase(it);
  return Withdrawal::Waiting;
}

std::optional<ConsentPrompts::Instant> ConsentPrompts::next_expiry() const {
  std::optional<Instant> first;
  if (open_) first = open_->expires;
  // The queue is ordered by known and arrival, not by expiry, so the earliest may stand anywhere.
  for (const auto& r : waiting_)
    if (!first || r.expires < *first) first = r.expires;
  return first;
}

std::vector<std::string> ConsentPrompts::expired(Instant now) const {
  std::vector<std::string> ids;
  // The comparison includes equality, so a call at exactly the instant next_expiry gave finds that
  // request.
  if (open_ && open_->expires <= now) ids.push_back(open_->session_id);
  for (const auto& r : waiting_)
    if (r.expires <= now) ids.push_back(r.session_id);
  return ids;
}

std::optional<ConsentRequest> ConsentPrompts::clear() {
  waiting_.clear();
  // Moving out of open_ alone would leave it engaged with a moved-from request; the exchange
  // empties it.
  return std::exchange(open_, std::nullopt);
}

}  // namespace orvanel_core::engine
