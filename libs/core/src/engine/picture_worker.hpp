#pragma once
// The viewer's H.264 pictures, decoded beside the engine's loop: one picture at a time on a
// runtime worker, with at most the newest one waiting. A picture that comes while another
// waits replaces it (unless the waiting one has an IDR slice and the new one has not: then the
// new one goes), and from then on pictures are dropped until one with an IDR slice (the ones
// between would refer to what was dropped). A picture larger than the session announced
// is refused. Decoded pictures go to the page as `frame` events straight from the worker.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/async/runtime.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

// True when the Annex-B unit holds an IDR slice.
bool has_idr_slice(std::span<const std::uint8_t> unit);

class PictureWorker {
 public:
  PictureWorker(async::Runtime& runtime, decode::H264Decoder decoder, async::Sender<CoreEvent> events);
  PictureWorker(const PictureWorker&) = delete;
  PictureWorker& operator=(const PictureWorker&) = delete;
  ~PictureWorker();

  // Never waits. `width` × `height`: the largest picture the session announced (0: none yet).
  void submit(std::vector<std::uint8_t> unit, std::uint32_t width, std::uint32_t height);

  // Ends the worker: nothing waiting is decoded any more. The decoder, when no picture is being
  // decoded right now; else it goes with the worker's last picture.
  std::optional<decode::H264Decoder> release();

  // Pictures dropped so far (replaced while waiting, refused, or waiting for an IDR slice).
  std::uint64_t dropped() const;

  // Without announced dimensions, the largest picture taken.
  static constexpr std::uint32_t kMaxSide = 8192;

 private:
  struct Job {
    std::vector<std::uint8_t> unit;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool idr = false;
  };
  struct State {
    std::mutex mutex;
    std::optional<decode::H264Decoder> decoder;  // touched by the worker alone while busy
    std::optional<Job> waiting;
    bool busy = false;
    bool awaiting_idr = false;
    bool released = false;
    std::uint64_t dropped = 0;
    async::Sender<CoreEvent> events;
  };
  static void run(const std::shared_ptr<State>& state);

  async::Runtime* runtime_;
  std::shared_ptr<State> state_;
};

}  // namespace orvanel_core::engine
