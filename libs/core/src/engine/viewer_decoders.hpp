#pragma once
// The viewer's H.264 decoders kept from one viewed session for the next, so that a session's
// first pictures do not wait for a decoder to be made and its picture memory to be touched.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "orvanel_core/decode/h264_decoder.hpp"

namespace orvanel_core::engine {

struct ViewerDecoders {
  // One filled on another thread, under its mutex: warmed at start on a worker for the first
  // viewed session, or the last viewed session's when its picture worker was still decoding a
  // picture as the session ended (handed over once that picture is done, see late_return).
  struct Warm {
    std::mutex mutex;
    std::optional<decode::H264Decoder> decoder;
  };

  // The last viewed session's decoder, its memory already in use (drop_session keeps it).
  std::optional<decode::H264Decoder> spare;
  std::shared_ptr<Warm> warm = std::make_shared<Warm>();

  // For PictureWorker::release: where a decoder that was busy as its session ended goes.
  std::function<void(decode::H264Decoder)> late_return() const {
    return [slot = warm](decode::H264Decoder decoder) {
      std::lock_guard lock(slot->mutex);
      slot->decoder = std::move(decoder);
    };
  }

  // The decoder for a new viewed session: the last session's, else the one in `warm` when it is
  // there, restarted so it shows the new stream as a new decoder would; else a new one. None
  // when none could be made.
  std::optional<decode::H264Decoder> take() {
    std::optional<decode::H264Decoder> kept = std::exchange(spare, std::nullopt);
    if (!kept) {
      std::lock_guard lock(warm->mutex);
      kept = std::exchange(warm->decoder, std::nullopt);
    }
    if (kept) {
      kept->restart();
      return kept;
    }
    auto made = decode::H264Decoder::create();
    if (!made) return std::nullopt;
    return std::move(*made);
  }
};

}  // namespace orvanel_core::engine
