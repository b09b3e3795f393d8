#include "outgoing_queue.hpp"

namespace orvanel_server {

OutgoingQueue::PushResult OutgoingQueue::push(OutItem item) {
  PushResult r;
  const std::size_t size = item.data ? item.data->size() : 0;
  if (!item.droppable) {
    if (control_bytes_ + size > control_cap_) {
      r.overflow = true;
      return r;
    }
    control_bytes_ += size;
    items_.push_back(std::move(item));
    return r;
  }
  // Make room by dropping the oldest media that is not being written.
  auto it = items_.begin();
  if (in_flight_ && it != items_.end()) ++it;
  while (media_bytes_ + size > media_cap_ && it != items_.end()) {
    if (it->droppable) {
      media_bytes_ -= it->data ? it->data->size() : 0;
      it = items_.erase(it);
      ++r.dropped;
    } else {
      ++it;
    }
  }
  if (media_bytes_ + size > media_cap_) {
    ++r.dropped;  // it cannot fit even alone beside what is in flight
    return r;
  }
  media_bytes_ += size;
  items_.push_back(std::move(item));
  return r;
}

const OutItem& OutgoingQueue::begin_front() {
  in_flight_ = true;
  return items_.front();
}

void OutgoingQueue::pop_front() {
  const OutItem& f = items_.front();
  const std::size_t size = f.data ? f.data->size() : 0;
  (f.droppable ? media_bytes_ : control_bytes_) -= size;
  items_.pop_front();
  in_flight_ = false;
}

}  // namespace orvanel_server
