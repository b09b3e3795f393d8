#include "picture_worker.hpp"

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

PictureWorker::PictureWorker(async::Runtime& runtime, decode::H264Decoder decoder, async::Sender<CoreEvent> events)
    : runtime_(&runtime), state_(std::make_shared<State>()) {
  state_->decoder = std::move(decoder);
  state_->events = std::move(events);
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
    if (s.busy) return;
    s.busy = true;
  }
  runtime_->spawn([state = state_]() -> boost::asio::awaitable<void> {
    run(state);
    co_return;
  });
}

void PictureWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(state->mutex);
      if (!state->waiting || state->released || !state->decoder) {
        state->busy = false;
        return;
      }
      job = std::move(*state->waiting);
      state->waiting.reset();
    }
    auto picture = state->decoder->decode_to_jpeg(job.unit);
    if (!picture || !*picture) continue;
    auto& p = **picture;
    const std::uint32_t max_width = job.width ? job.width : kMaxSide;
    const std::uint32_t max_height = job.height ? job.height : kMaxSide;
    if (p.width > max_width || p.height > max_height) {
      ORVANEL_WARN("orvanel_core::engine", "picture of {}x{} refused: the session announced {}x{}", p.width,
                   p.height, job.width, job.height);
      std::lock_guard lock(state->mutex);
      state->awaiting_idr = true;
      ++state->dropped;
      continue;
    }
    emit_jpeg(state->events, std::move(p.jpeg), p.width, p.height);
  }
}

std::optional<decode::H264Decoder> PictureWorker::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->waiting.reset();
  if (state_->busy) return std::nullopt;
  return std::exchange(state_->decoder, std::nullopt);
}

std::uint64_t PictureWorker::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace orvanel_core::engine
