#pragma once
// What one connection still has to write. Media (pictures, cursor positions) for a slow
// receiver is capped in bytes and dropped oldest first; everything else (JSON messages, input,
// session metadata, clipboard) is never dropped and waits: the caller slows down whoever
// produces it and closes a receiver that stops reading.
//
// H.264 pictures depend on the ones before them: once a picture of a stream is dropped, the
// stream's later pictures are dropped too, up to the next one that carries an IDR slice.

#include "bytes.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvanel_server {

struct OutItem {
  std::shared_ptr<const Bytes> data;
  bool text = false;       // a text message; binary otherwise
  bool droppable = false;  // media that may be dropped under pressure
  bool h264 = false;       // an H.264 picture of `stream`
  bool idr = false;        // ... that decodes on its own
  std::string stream;      // the session the picture belongs to
};

class OutgoingQueue {
 public:
  explicit OutgoingQueue(std::size_t media_cap) : media_cap_(media_cap) {}

  struct PushResult {
    std::size_t dropped = 0;  // media items dropped (older ones, or this one)
  };
  PushResult push(OutItem item);
  // A picture of the stream was lost before it got here: drop its pictures up to the next IDR.
  void lost_picture(const std::string& stream);

  bool empty() const { return items_.empty(); }
  // The item to write next; it stays queued (and is never dropped) until pop_front.
  const OutItem& begin_front();
  void pop_front();
  bool writing() const { return in_flight_; }

  std::size_t media_bytes() const { return media_bytes_; }
  std::size_t control_bytes() const { return control_bytes_; }
  std::size_t size() const { return items_.size(); }

 private:
  using Iter = std::deque<OutItem>::iterator;
  // Removes the item; H.264 pictures after it that depend on it go with it. Returns the next
  // position and adds what it dropped to `dropped`.
  Iter drop(Iter it, std::size_t& dropped);
  void release(const OutItem& item);
  bool waiting_for_idr(const std::string& stream) const;
  void wait_for_idr(const std::string& stream);

  std::size_t media_cap_;
  std::deque<OutItem> items_;
  bool in_flight_ = false;  // items_.front() is being written
  std::size_t media_bytes_ = 0;
  std::size_t control_bytes_ = 0;
  std::vector<std::string> waiting_idr_;  // streams whose pictures are dropped until an IDR
};

}  // namespace orvanel_server
