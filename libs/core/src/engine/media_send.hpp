#pragma once
// Sending one frame to the peer: over the data channel, else as a relay frame.

#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "live_session.hpp"
#include "service_link.hpp"

namespace orvanel_core::engine {

// Over the data channel while the session is direct and the channel is open, else as a relay
// frame through the service (ServiceLink::relay, which keeps a picture's `ticket` while the
// service's queue is full).
boost::asio::awaitable<void> send_media(const LiveSession& session, const ServiceLink& service, std::uint8_t kind,
                                        std::span<const std::uint8_t> payload,
                                        std::shared_ptr<const void> ticket = nullptr);

}  // namespace orvanel_core::engine
