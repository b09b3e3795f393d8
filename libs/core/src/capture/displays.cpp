/*
 * Reads the monitors through an XSessionSlot and applies the display rules, or returns the read
 * error.
 */
#include "orvanel_core/capture/displays.hpp"

#include "display_rules.hpp"
#include "session_access.hpp"

namespace orvanel_core::capture {

orvanel::Result<std::vector<orvanel_protocol::messages::DisplayInfo>> list_displays() {
  detail::XSessionSlot slot;
  auto monitors = detail::read_monitors(slot);
  if (!monitors) return std::move(monitors).take_error();
  return detail::make_display_list(*monitors);
}

// Reads afresh, so the position fits an earlier list only if the monitor order is unchanged.
orvanel::Result<std::size_t> primary_index() {
  detail::XSessionSlot slot;
  auto monitors = detail::read_monitors(slot);
  if (!monitors) return std::move(monitors).take_error();
  return detail::first_primary(*monitors);
}

}  // namespace orvanel_core::capture
