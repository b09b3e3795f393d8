#include "picture_worker.hpp"

#include <system_error>
#include <thread>

#include "engine_ops.hpp"
#include "orvanel_core/log/log.hpp"

namespace orvanel_core::engine {

bool has_idr_slice(std::span<const std::uint8_t> unit) {
  // Every NAL unit starts after 00 00 01 (a four-byte start code ends the same way).
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      if ((unit[i + 3] & 0x1F) == 5) return true;
      i += 2;
    }
  }
  return false;
}

PictureWorker::PictureWorker(decode::H264Decoder decoder, async::Sender<CoreEvent> events)
    : state_(std::make_shared<State>()) {
  state_->decoder = std::move(decoder);
  state_->events = std::move(events);
  // The thread holds the state: it ends on its own once released, after the picture it may be
  // decoding then, so nothing ever waits for it.
  try {
    std::thread([state = state_] { run(state); }).detach();
  } catch (const std::system_error& e) {
    ORVANEL_WARN("orvanel_core::engine", "no thread for decoding pictures: {}; the session shows none", e.what());
    state_->released = true;
  }
}

PictureWorker::~PictureWorker() { (void)release(); }

void PictureWorker::submit(std::vector<std::uint8_t> unit, std::uint32_t width, std::uint32_t height) {
  const bool idr = has_idr_slice(unit);
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.released) return;
    if (s.waiting && s.waiting->idr && !idr) {
      // An IDR picture that waits stays: it shows, and what follows waits for the next one.
      s.awaiting_idr = true;
      ++s.dropped;
      return;
    }
    if (s.waiting) {
      s.waiting.reset();  // the newest replaces it: what follows it refers to what was dropped
      s.awaiting_idr = true;
      ++s.dropped;
    }
    if (s.awaiting_idr && !idr) {
      ++s.dropped;
      return;
    }
    s.awaiting_idr = false;
    s.waiting = Job{std::move(unit), width, height, idr};
  }
  state_->wake.notify_one();
}

void PictureWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->released || state->waiting.has_value(); });
      if (state->released || !state->decoder) return;
      job = std::move(*state->waiting);
      state->waiting.reset();
      state->busy = true;
    }
    auto picture = state->decoder->decode_to_jpeg(job.unit);
    job.unit = {};
    const bool decoded = picture && *picture;
    const std::uint32_t max_width = job.width ? job.width : kMaxSide;
    const std::uint32_t max_height = job.height ? job.height : kMaxSide;
    const bool too_large = decoded && ((**picture).width > max_width || (**picture).height > max_height);
    {
      std::lock_guard lock(state->mutex);
      state->busy = false;  // from here on the decoder is not touched until the next picture
      if (too_large) {
        state->awaiting_idr = true;
        ++state->dropped;
      }
    }
    if (!decoded) continue;
    auto& p = **picture;
    if (too_large) {
      ORVANEL_WARN("orvanel_core::engine", "picture of {}x{} refused: the session announced {}x{}", p.width,
                   p.height, job.width, job.height);
      continue;
    }
    emit_jpeg(state->events, std::move(p.jpeg), p.width, p.height);
  }
}

std::optional<decode::H264Decoder> PictureWorker::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->waiting.reset();
  state_->wake.notify_one();
  if (state_->busy) return std::nullopt;
  return std::exchange(state_->decoder, std::nullopt);
}

std::uint64_t PictureWorker::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace orvanel_core::engine
