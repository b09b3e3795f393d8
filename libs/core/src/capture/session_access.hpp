#pragma once
// Access to a capturer's X connection, reopened when missing or broken.

#include "orvanel_core/capture/screen_capturer.hpp"
#include "x_session.hpp"

namespace orvanel_core::capture::detail {

// The slot's live session, opening a new one when there is none or the old one broke.
orvanel::Result<XSession*> live_session(XSessionSlot& slot);

// The monitor list through the slot's session, retried once on a fresh connection when the old
// one turns out to be broken. Errors are "monitor list: " + cause.
orvanel::Result<std::vector<Monitor>> read_monitors(XSessionSlot& slot);

// The same for a capture: the monitor list without names, with an image of the session's last
// rectangle taken in the same round trip (XSession::monitors_and_last_image).
orvanel::Result<XSession::MonitorsAndImage> read_monitors_and_last_image(XSessionSlot& slot);

}  // namespace orvanel_core::capture::detail
