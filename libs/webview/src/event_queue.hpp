#pragma once
// Events waiting for the page. Producers on any thread push; the main thread takes batches.
//
// - An event whose name the current document has never listened to is held, and delivered in
//   order once it does; after an unlisten, events of that name are dropped.
// - An event pushed with a coalescing key replaces a still-pending event of the same key: the
//   old one is removed and the new one queued last, so delivery order stays the push order.
// - An event pushed with a state key is, once handed to the page, kept as the latest of that
//   key (an event listing keys in `clears` drops those). A new document after the first gets
//   the kept events again, in their original order, ahead of everything still pending.
// - Once closed, the queue drops everything pushed and holds nothing.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace webview::detail {

struct PendingEvent {
  PendingEvent() = default;
  PendingEvent(std::string n, std::string j, std::string coalesce = {}, std::string state = {},
               std::vector<std::string> clear = {})
      : name(std::move(n)), json(std::move(j)), coalesce_key(std::move(coalesce)), state_key(std::move(state)),
        clears(std::move(clear)) {}

  std::string name;
  std::string json;  // a valid JSON text
  std::string coalesce_key;
  std::string state_key;
  std::vector<std::string> clears;
  std::uint64_t seq = 0;  // set by the queue
};

class EventQueue {
 public:
  // Any thread. True when the consumer must be woken (no wake-up was pending).
  bool push(PendingEvent event);

  // Main thread: the consumer runs; later pushes must wake it again.
  void woken();
  void listen(const std::string& name);
  void unlisten(const std::string& name);
  // A new document starts: every name is held again, and the kept state goes out first.
  void reset();
  // No page will take events any more: everything is dropped, now and later.
  void close();
  // Deliverable events in order, at most max_events and about max_bytes (at least one).
  std::vector<PendingEvent> take(std::size_t max_events, std::size_t max_bytes);
  std::size_t size() const;
  // Events replaced by a newer one of their coalescing key, since the start.
  std::uint64_t replaced() const;

 private:
  enum class NameState { Live, Closed };
  using List = std::list<PendingEvent>;

  mutable std::mutex mu_;
  List queue_;
  std::unordered_map<std::string, List::iterator> by_key_;
  std::unordered_map<std::string, NameState> names_;
  std::map<std::string, PendingEvent> state_;  // by state key
  std::uint64_t next_seq_ = 0;
  std::uint64_t replaced_ = 0;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace webview::detail
