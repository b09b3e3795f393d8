#pragma once
// The host's consent prompts: one request is shown at a time, and Accept or Deny answer that one
// request alone. Requests that arrive while a prompt is open wait their turn in arrival order,
// a bounded few of them; a withdrawn request leaves wherever it stands.
//
//   ConsentPrompts prompts;
//   if (prompts.arrive({"s1", "111 222 333", "laptop"}) == ConsentPrompts::Arrival::Opened) show(*prompts.open());
//   if (prompts.is_open("s1")) { auto next = prompts.close_open(); if (next) show(*next); }

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel_core::engine {

struct ConsentRequest {
  std::string session_id;
  std::string from_display;  // the address the service vouches for
  std::string hostname;      // already cleaned
};

class ConsentPrompts {
 public:
  static constexpr std::size_t kMaxWaiting = 4;

  enum class Arrival {
    Opened,     // it is the open prompt now
    Waiting,    // it waits behind the open prompt
    Refused,    // the waiting room is full: it is to be denied at once
    Duplicate,  // a request of that session id is open or waiting already
  };
  Arrival arrive(ConsentRequest request);

  const std::optional<ConsentRequest>& open() const { return open_; }
  bool is_open(std::string_view session_id) const { return open_ && open_->session_id == session_id; }
  std::size_t waiting() const { return waiting_.size(); }

  // Closes the open prompt (answered or withdrawn); the next waiting request, if any, becomes
  // the open one and is returned.
  std::optional<ConsentRequest> close_open();

  enum class Withdrawal { None, Open, Waiting };
  // A waiting request of that id leaves the queue; the open one is only reported (close it with
  // close_open).
  Withdrawal withdraw(std::string_view session_id);

  // Forgets every request; the open one is returned.
  std::optional<ConsentRequest> clear();

 private:
  std::optional<ConsentRequest> open_;
  std::deque<ConsentRequest> waiting_;
};

}  // namespace orvanel_core::engine
