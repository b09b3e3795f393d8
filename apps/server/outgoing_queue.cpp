/*
 * Holds one connection's unsent items in order and keeps the media among them within a byte cap.
 * push adds an item, first dropping older media if the new media needs room; the writer calls
 * begin_front, writes, then calls pop_front. Media and other bytes are counted apart, so messages
 * take no room from pictures.
 */
#include "outgoing_queue.hpp"

#include <algorithm>

namespace orvanel_server {

namespace {
constexpr std::size_t kStreamsRemembered = 16;
}

bool OutgoingQueue::waiting_for_idr(const std::string& stream) const {
  return std::find(waiting_idr_.begin(), waiting_idr_.end(), stream) != waiting_idr_.end();
}

void OutgoingQueue::wait_for_idr(const std::string& stream) {
  if (waiting_for_idr(stream)) return;
  if (waiting_idr_.size() >= kStreamsRemembered) waiting_idr_.erase(waiting_idr_.begin());
  waiting_idr_.push_back(stream);
}

void OutgoingQueue::release(const OutItem& item) {
  // Must subtract just what push added, so an item without data counts as 0 in both.
  const std::size_t size = item.data ? item.data->size() : 0;
  (item.droppable ? media_bytes_ : control_bytes_) -= size;
}

OutgoingQueue::Iter OutgoingQueue::drop(Iter it, std::size_t& dropped) {
  // Copied first, because erase destroys the item they are read from.
  const bool h264 = it->h264;
  const std::string stream = it->stream;
  release(*it);
  it = items_.erase(it);
  ++dropped;
  if (!h264) return it;
  // The stream's later pictures cannot be decoded without this one, up to an IDR.
  const auto next = it - items_.begin();
  // Erasing from a deque invalidates its iterators, so the place to return to is kept as an index.
  for (auto j = it; j != items_.end();) {
    if (!j->h264 || j->stream != stream) {
      ++j;
      continue;
    }
    if (j->idr) return items_.begin() + next;
    release(*j);
    j = items_.erase(j);
    ++dropped;
  }
  wait_for_idr(stream);
  return items_.begin() + std::min<std::ptrdiff_t>(next, static_cast<std::ptrdiff_t>(items_.size()));
}

void OutgoingQueue::lost_picture(const std::string& stream) { wait_for_idr(stream); }

OutgoingQueue::PushResult OutgoingQueue::push(OutItem item) {
  PushResult r;
  const std::size_t size = item.data ? item.data->size() : 0;
  if (!item.droppable) {
    control_bytes_ += size;
    items_.push_back(std::move(item));
    return r;
  }
  if (item.h264) {
    if (item.idr) {
      waiting_idr_.erase(std::remove(waiting_idr_.begin(), waiting_idr_.end(), item.stream), waiting_idr_.end());
    } else if (waiting_for_idr(item.stream)) {
      ++r.dropped;
      return r;
    }
  }
  // Make room by dropping the oldest media that is not being written.
  auto it = items_.begin();
  if (in_flight_ && it != items_.end()) ++it;
  // With a cap of 300 and three pictures of 100 queued, one of 150 drops two: 450, then 350, then
  // 250 fits.
  while (media_bytes_ + size > media_cap_ && it != items_.end()) {
    if (it->droppable) {
      it = drop(it, r.dropped);
    } else {
      ++it;
    }
  }
  // The loop above may have set this picture's own stream waiting.
  if (item.h264 && !item.idr && waiting_for_idr(item.stream)) {
    ++r.dropped;  // what it builds on was just dropped
    return r;
  }
  if (media_bytes_ + size > media_cap_) {
    ++r.dropped;  // it cannot fit even alone beside what is in flight
    if (item.h264) wait_for_idr(item.stream);
    return r;
  }
  media_bytes_ += size;
  items_.push_back(std::move(item));
  return r;
}

// The queue must not be empty. Setting in_flight_ makes push skip the front item when it looks for
// media to drop.
const OutItem& OutgoingQueue::begin_front() {
  in_flight_ = true;
  return items_.front();
}

void OutgoingQueue::pop_front() {
  release(items_.front());
  items_.pop_front();
  in_flight_ = false;
}

}  // namespace orvanel_server
