#include "picture_worker.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "picture_event.hpp"
#include "orvanel_core/log/log.hpp"

namespace orvanel_core::engine {

namespace {

// Calls `f(type, begin, end)` for each NAL unit of an Annex-B unit: `begin` is the header byte,
// `end` is where the next start code (or the unit) begins. Every NAL unit starts after
// 00 00 01 (a four-byte start code ends the same way).
template <typename F>
void each_nal(std::span<const std::uint8_t> unit, F&& f) {
  std::size_t begin = 0;
  bool open = false;
  for (std::size_t i = 0; i + 2 < unit.size(); ++i) {
    if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1) continue;
    if (open) f(unit[begin] & 0x1F, begin, i);
    begin = i + 3;
    open = begin < unit.size();
    i += 2;
  }
  if (open) f(unit[begin] & 0x1F, begin, unit.size());
}

bool is_slice(int type) { return type >= 1 && type <= 5; }

}  // namespace

namespace {

struct Slices {
  bool picture = false;  // any slice
  bool idr = false;      // an IDR slice
};

// Both in one pass over the unit: a picture's unit is read once on its way in.
Slices slices_of(std::span<const std::uint8_t> unit) {
  Slices found;
  each_nal(unit, [&](int type, std::size_t, std::size_t) {
    found.picture = found.picture || is_slice(type);
    found.idr = found.idr || type == 5;
  });
  return found;
}

}  // namespace

bool has_idr_slice(std::span<const std::uint8_t> unit) { return slices_of(unit).idr; }

bool has_picture_slice(std::span<const std::uint8_t> unit) { return slices_of(unit).picture; }

std::vector<std::uint8_t> non_picture_units(std::span<const std::uint8_t> unit) {
  static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
  std::vector<std::uint8_t> out;
  each_nal(unit, [&](int type, std::size_t begin, std::size_t end) {
    if (is_slice(type)) return;
    // The zeros before the next start code belong to it (or pad the stream), not to this unit.
    while (end > begin + 1 && unit[end - 1] == 0) --end;
    out.insert(out.end(), std::begin(kStart), std::end(kStart));
    out.insert(out.end(), unit.begin() + static_cast<std::ptrdiff_t>(begin),
               unit.begin() + static_cast<std::ptrdiff_t>(end));
  });
  return out;
}

bool PictureWorker::State::drop_one() {
  ++dropped;
  ++key_frame_requests;
  return static_cast<bool>(request_key_frame);
}

void PictureWorker::State::keep(std::span<const std::uint8_t> units) {
  if (units.empty()) return;
  if (units.size() > kMaxKept) return;  // what is kept already is worth more than a giant
  while (!kept.empty() && kept.size() + units.size() > kMaxKept) {
    // Let the oldest unit go: everything up to the second start code (kept ones are 4 bytes).
    std::size_t next = kept.size();
    for (std::size_t i = 4; i + 3 < kept.size(); ++i) {
      if (kept[i] == 0 && kept[i + 1] == 0 && kept[i + 2] == 0 && kept[i + 3] == 1) {
        next = i;
        break;
      }
    }
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(next));
  }
  kept.insert(kept.end(), units.begin(), units.end());
}

void PictureWorker::ask_key_frame(State& state) {
  // Set once at construction, before the thread starts, and never changed: read without the
  // mutex.
  if (state.request_key_frame) state.request_key_frame();
}

PictureWorker::PictureWorker(decode::H264Decoder decoder, async::Sender<CoreEvent> events,
                             std::function<void()> request_key_frame)
    : state_(std::make_shared<State>()) {
  state_->decoder = std::move(decoder);
  state_->events = std::move(events);
  state_->request_key_frame = std::move(request_key_frame);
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
  bool ask = false;
  bool wake = false;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.released) return;
    const Slices slices = slices_of(unit);
    if (!slices.picture) {
      // Parameter sets and the like: for the next picture, whatever becomes of it.
      s.keep(non_picture_units(unit));
      return;
    }
    const bool idr = slices.idr;
    if (!s.kept.empty()) {
      std::vector<std::uint8_t> joined = std::move(s.kept);
      s.kept.clear();
      joined.insert(joined.end(), unit.begin(), unit.end());
      unit = std::move(joined);
    }
    if (s.waiting && s.waiting->idr && !idr) {
      // An IDR picture that waits stays: it shows, and what follows waits for the next one.
      s.keep(non_picture_units(unit));
      s.awaiting_idr = true;
      ask = s.drop_one();
    } else {
      if (s.waiting) {
        // The newest replaces it: what follows it refers to what was dropped. The waiting
        // picture's parameter sets go on in front of the new one.
        std::vector<std::uint8_t> joined = non_picture_units(s.waiting->unit);
        s.waiting.reset();
        joined.insert(joined.end(), unit.begin(), unit.end());
        unit = std::move(joined);
        s.awaiting_idr = true;
        ask = s.drop_one();
      }
      if (s.awaiting_idr && !idr) {
        s.keep(non_picture_units(unit));
        ask = s.drop_one() || ask;
      } else {
        s.awaiting_idr = false;
        s.waiting = Job{std::move(unit), width, height, idr};
        wake = true;
      }
    }
  }
  if (wake) state_->wake.notify_one();
  if (ask) ask_key_frame(*state_);
}

void PictureWorker::run(const std::shared_ptr<State>& state) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->released || state->waiting.has_value(); });
      if (state->released) {
        if (!state->late || !state->decoder) return;
        auto late = std::exchange(state->late, nullptr);
        auto decoder = std::exchange(state->decoder, std::nullopt);
        lock.unlock();
        late(std::move(*decoder));
        return;
      }
      if (!state->decoder) return;
      job = std::move(*state->waiting);
      state->waiting.reset();
      state->busy = true;
    }
    auto picture = state->decoder->decode_to_jpeg(job.unit);
    job.unit = {};
    const bool failed = !picture;
    const bool decoded = picture && *picture;
    const std::uint32_t max_width = job.width ? job.width : kMaxSide;
    const std::uint32_t max_height = job.height ? job.height : kMaxSide;
    const bool too_large = decoded && ((**picture).width > max_width || (**picture).height > max_height);
    bool ask = false;
    {
      std::lock_guard lock(state->mutex);
      state->busy = false;  // from here on the decoder is not touched until the next picture
      if (too_large || failed) {
        // What follows refers to a picture not shown: nothing until the next IDR picture.
        state->awaiting_idr = true;
        ask = state->drop_one();
      }
    }
    if (ask) ask_key_frame(*state);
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

std::optional<decode::H264Decoder> PictureWorker::release(Late late) {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->waiting.reset();
  state_->wake.notify_one();
  // A decoder promised to an earlier release's `late` stays promised (the destructor releases
  // again).
  if (state_->busy || state_->late) {
    if (!state_->late) state_->late = std::move(late);
    return std::nullopt;
  }
  return std::exchange(state_->decoder, std::nullopt);
}

std::uint64_t PictureWorker::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

std::uint64_t PictureWorker::key_frame_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->key_frame_requests;
}

bool PictureWorker::idle() const {
  std::lock_guard lock(state_->mutex);
  return !state_->busy && !state_->waiting;
}

}  // namespace orvanel_core::engine
