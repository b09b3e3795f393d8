#pragma once
// The ids of the requests this computer was asked (every `incoming`), the newest kRemembered of
// them: a later message of the service about one of them concerns a request, never this
// computer's own session or its own connect request.
//
//   SeenRequests seen;
//   seen.note("s1");
//   if (seen.contains(peer_left.session_id)) ...  // a withdrawal

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace orvanel_core::engine {

class SeenRequests {
 public:
  static constexpr std::size_t kRemembered = 256;
  // The service's ids are short tokens; a longer one is never noted (its request is dropped).
  static constexpr std::size_t kMaxIdBytes = 256;

  // False when the id is too long to keep.
  bool note(std::string_view id) {
    if (id.size() > kMaxIdBytes) return false;
    if (contains(id)) return true;
    if (ids_.size() >= kRemembered) ids_.pop_front();
    ids_.emplace_back(id);
    return true;
  }
  bool contains(std::string_view id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::size_t size() const { return ids_.size(); }

 private:
  std::deque<std::string> ids_;  // oldest first
};

}  // namespace orvanel_core::engine
