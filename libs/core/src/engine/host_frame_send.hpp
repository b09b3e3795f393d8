#pragma once
// The order in which one host picture and what goes with it leave for the viewer.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "host_capture.hpp"

namespace orvanel_core::engine {

// Where one host picture goes: frames of a kind to the peer (data channel or relay) and, for
// H.264, the unit to the video track.
class HostFrameOut {
 public:
  virtual ~HostFrameOut() = default;
  virtual boost::asio::awaitable<void> frame(std::uint8_t kind, std::span<const std::uint8_t> payload,
                                             std::shared_ptr<const void> ticket) = 0;
  virtual boost::asio::awaitable<void> track(std::shared_ptr<const std::vector<std::uint8_t>> unit) = 0;
};
// Sends one host picture in the session's order: META (when the frame carries it), the track's
// sample, CURSOR (when read), then the picture's frame. The track and the frame share one
// buffer: the unit is never copied whole.
boost::asio::awaitable<void> send_host_frame(HostEncoded frame, HostFrameOut& out);

}  // namespace orvanel_core::engine
