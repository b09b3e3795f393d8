#pragma once
// A picture for the page, as the picture worker hands it over (on its own thread): the JPEG's
// bytes as Base64 in one `frame` event.

#include <cstdint>
#include <vector>

#include "orvanel_core/async/channel.hpp"
#include "orvanel_core/engine/core_event.hpp"

namespace orvanel_core::engine {

// `frame` {image/jpeg, Base64 of the bytes, width, height}.
void emit_jpeg(const async::Sender<CoreEvent>& events, std::vector<std::uint8_t> jpeg, std::uint32_t width,
               std::uint32_t height);

}  // namespace orvanel_core::engine
