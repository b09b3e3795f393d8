#pragma once
// Events waiting for the page. Producers on any thread push; the main thread takes batches.
//
// - An event whose name the current document has never listened to is held, and delivered in
//   order once it does; after an unlisten, events of that name are dropped.
// - An event pushed with a coalescing key replaces a still-pending event of the same key: the
//   old one is removed and the new one queued last, so delivery order stays the push order.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace webview::detail {

struct PendingEvent {
  std::string name;
  std::string json;  // a valid JSON text
  std::string coalesce_key;
};

class EventQueue {
 public:
  // Any thread. True when the consumer must be woken (no wake-up was pending).
  bool push(PendingEvent event);

  // Main thread: the consumer runs; later pushes must wake it again.
  void woken();
  void listen(const std::string& name);
  void unlisten(const std::string& name);
  // A new document starts: every name is held again.
  void reset();
  // Deliverable events in order, at most max_events and about max_bytes (at least one).
  std::vector<PendingEvent> take(std::size_t max_events, std::size_t max_bytes);
  std::size_t size() const;

 private:
  enum class NameState { Live, Closed };
  using List = std::list<PendingEvent>;

  mutable std::mutex mu_;
  List queue_;
  std::unordered_map<std::string, List::iterator> by_key_;
  std::unordered_map<std::string, NameState> names_;
  bool wake_pending_ = false;
};

}  // namespace webview::detail
