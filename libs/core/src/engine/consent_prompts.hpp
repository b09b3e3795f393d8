#pragma once
// The host's consent prompts: one request is shown at a time, and Accept or Deny answer that one
// request alone. Requests that arrive while a prompt is open wait their turn, a bounded few of
// them: those of known computers (the host's recent connections) first, each kind in arrival
// order. A known computer is never turned away for a full queue: the newest waiting stranger is
// refused in its place. A withdrawn request leaves wherever it stands, and every request leaves
// by itself once its time is up.
//
//   ConsentPrompts prompts;
//   auto arrival = prompts.arrive({"s1", "111 222 333", "laptop", false, now + kRequestLife});
//   if (arrival.kind == ConsentPrompts::Arrival::Opened) show(*prompts.open());
//   if (arrival.bumped) deny(arrival.bumped->session_id);
//   if (prompts.is_open("s1")) { auto next = prompts.close_open(); if (next) show(*next); }

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel_core::engine {

struct ConsentRequest {
  std::string session_id;
  std::string from_display;  // the address the service vouches for
  std::string hostname;      // already cleaned
  bool known = false;        // its address is one of this computer's recent connections
  std::chrono::steady_clock::time_point expires{};  // it leaves by itself then
};

class ConsentPrompts {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMaxWaiting = 4;
  // Known computers may wait beyond kMaxWaiting, up to this many, once no stranger is left to
  // make room.
  static constexpr std::size_t kMaxWaitingKnown = 16;

  enum class Arrival {
    Opened,     // it is the open prompt now
    Waiting,    // it waits behind the open prompt
    Refused,    // the waiting room is full: it is to be denied at once
    Duplicate,  // a request of that session id is open or waiting already
  };
  struct Outcome {
    Arrival kind;
    // A waiting stranger that gave up its place to a known computer: to be denied at once.
    std::optional<ConsentRequest> bumped;
  };
  Outcome arrive(ConsentRequest request);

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

  // The earliest instant a request open or waiting runs out; none when there is none.
  std::optional<Instant> next_expiry() const;
  // The ids of the requests, open or waiting, whose time is up at `now` (withdraw each).
  std::vector<std::string> expired(Instant now) const;

  // Forgets every request; the open one is returned.
  std::optional<ConsentRequest> clear();

 private:
  std::optional<ConsentRequest> open_;
  std::deque<ConsentRequest> waiting_;  // known ones first
};

}  // namespace orvanel_core::engine
