#pragma once
// The host's displays (RandR monitors of the X server named by DISPLAY), read afresh each call.

#include "orvanel_protocol/messages/session_meta.hpp"
#include "orvanel_protocol/result.hpp"

#include <cstddef>
#include <vector>

namespace orvanel_core::capture {

// One DisplayInfo per monitor, in the server's order; a monitor without a usable name is called
// "Screen N" (N counted from 1). Errors: "monitor list: ...".
orvanel::Result<std::vector<orvanel_protocol::messages::DisplayInfo>> list_displays();

// The position of the first primary monitor, 0 when none is primary. Errors: "monitor list: ...".
orvanel::Result<std::size_t> primary_index();

}  // namespace orvanel_core::capture
