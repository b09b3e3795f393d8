#pragma once
// What one connection still has to write, capped in bytes. Media (pictures, cursor positions)
// for a slow receiver is dropped oldest first; everything else (JSON messages, input, session
// metadata, clipboard) is never dropped: when it alone passes its cap the receiver is too slow
// to keep, and the caller closes the connection.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace orvanel_server {

struct OutItem {
  std::shared_ptr<const std::string> data;
  bool text = false;       // a text message; binary otherwise
  bool droppable = false;  // media that may be dropped under pressure
};

class OutgoingQueue {
 public:
  OutgoingQueue(std::size_t media_cap, std::size_t control_cap) : media_cap_(media_cap), control_cap_(control_cap) {}

  struct PushResult {
    std::size_t dropped = 0;  // media items dropped (older ones, or this one)
    bool overflow = false;    // undroppable bytes passed their cap: the item was not queued
  };
  PushResult push(OutItem item);

  bool empty() const { return items_.empty(); }
  // The item to write next; it stays queued (and is never dropped) until pop_front.
  const OutItem& begin_front();
  void pop_front();
  bool writing() const { return in_flight_; }

  std::size_t media_bytes() const { return media_bytes_; }
  std::size_t control_bytes() const { return control_bytes_; }
  std::size_t size() const { return items_.size(); }

 private:
  std::size_t media_cap_;
  std::size_t control_cap_;
  std::deque<OutItem> items_;
  bool in_flight_ = false;  // items_.front() is being written
  std::size_t media_bytes_ = 0;
  std::size_t control_bytes_ = 0;
};

}  // namespace orvanel_server
