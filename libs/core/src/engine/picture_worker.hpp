#pragma once
// The viewer's H.264 pictures, decoded beside the engine's loop: one picture at a time on a
// thread of the worker's own, with at most the newest one waiting. A unit without a picture
// slice (parameter sets, SEI, access unit delimiter) is never dropped: it is kept and goes to
// the decoder in front of the next picture, so a key frame that comes as [SPS, PPS] and then
// [IDR] decodes like one unit. A picture that comes while another waits replaces it (unless
// the waiting one has an IDR slice and the new one has not: then the new one goes), and from
// then on pictures are dropped until one with an IDR slice (the ones between would refer to
// what was dropped); the non-picture units of a dropped picture are kept all the same. A
// picture that fails to decode, or is larger than the session announced, is refused the same
// way. Each picture dropped or refused asks the sender for a key frame (`request_key_frame`,
// called on the worker's or the submitter's thread; the caller spaces the requests).
// Decoded pictures go to the page as `frame` events straight from the worker.
// Its own thread, not the runtime's pool: the JPEG compressor and its picture-sized scratch
// are kept per thread, so decoding on whichever pool thread is free would keep one set of them
// (about 12 MiB each at 4K) on every thread of the pool.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/decode/h264_decoder.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

// True when the Annex-B unit holds an IDR slice.
bool has_idr_slice(std::span<const std::uint8_t> unit);
// True when the Annex-B unit holds a slice of a picture (NAL unit types 1 to 5).
bool has_picture_slice(std::span<const std::uint8_t> unit);
// The NAL units of an Annex-B unit that are not slices of a picture, with their start codes, in
// their order.
std::vector<std::uint8_t> non_picture_units(std::span<const std::uint8_t> unit);

class PictureWorker {
 public:
  PictureWorker(decode::H264Decoder decoder, async::Sender<CoreEvent> events,
                std::function<void()> request_key_frame = {});
  PictureWorker(const PictureWorker&) = delete;
  PictureWorker& operator=(const PictureWorker&) = delete;
  ~PictureWorker();

  // Never waits. `width` × `height`: the largest picture the session announced (0: none yet).
  void submit(std::vector<std::uint8_t> unit, std::uint32_t width, std::uint32_t height);

  // Ends the worker: nothing waiting is decoded any more, and its thread ends. The decoder, when
  // no picture is being decoded right now; else the worker's thread hands it to `late` once
  // that picture is done (without `late`, it goes with the worker's last picture).
  using Late = std::function<void(decode::H264Decoder)>;
  std::optional<decode::H264Decoder> release(Late late = {});

  // Pictures dropped so far (replaced while waiting, refused, failed to decode, or waiting for
  // an IDR slice).
  std::uint64_t dropped() const;
  // Key frames asked for so far.
  std::uint64_t key_frame_requests() const;
  // Nothing waits and nothing is being decoded.
  bool idle() const;

  // Without announced dimensions, the largest picture taken.
  static constexpr std::uint32_t kMaxSide = 8192;
  // The non-picture units kept for the next picture, at most: beyond it the oldest are let go
  // (parameter sets are tens of bytes; only a sender that sends nothing else comes near it).
  static constexpr std::size_t kMaxKept = 256u << 10;

 private:
  struct Job {
    std::vector<std::uint8_t> unit;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool idr = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;                // a picture waits, or the worker is released
    std::optional<decode::H264Decoder> decoder;  // touched by the worker alone while busy
    std::optional<Job> waiting;
    bool busy = false;
    bool awaiting_idr = false;
    bool released = false;
    Late late;  // set by a release while busy
    std::uint64_t dropped = 0;
    std::uint64_t key_frame_requests = 0;
    std::vector<std::uint8_t> kept;  // non-picture units for the next picture
    async::Sender<CoreEvent> events;
    std::function<void()> request_key_frame;

    // Under the mutex: one picture dropped or refused. Returns true when a key frame is to be
    // asked for (outside the mutex).
    bool drop_one();
    void keep(std::span<const std::uint8_t> units);
  };
  static void run(const std::shared_ptr<State>& state);
  static void ask_key_frame(State& state);

  std::shared_ptr<State> state_;
};

}  // namespace orvanel_core::engine
