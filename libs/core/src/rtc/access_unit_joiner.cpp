/*
 * Gathers one access unit at a time: push appends a packet's bytes, and finish hands the unit
 * over, or drops it, and resets the state for the next.
 */
#include "access_unit_joiner.hpp"

namespace orvanel_core::rtc {

void AccessUnitJoiner::finish(std::vector<std::vector<std::uint8_t>>& out) {
  if (!unit_.empty() && !too_large_) out.push_back(std::move(unit_));
  unit_ = {};
  too_large_ = false;
  timestamp_.reset();
}

std::vector<std::vector<std::uint8_t>> AccessUnitJoiner::push(std::span<const std::uint8_t> units,
                                                              std::uint32_t timestamp, bool marker) {
  std::vector<std::vector<std::uint8_t>> out;
  if (timestamp_ && *timestamp_ != timestamp) finish(out);  // the marker packet was lost
  timestamp_ = timestamp;
  if (!too_large_ && !units.empty()) {
    if (unit_.size() + units.size() > kMaxBytes) {
      // Stays set until finish, so later packets of this unit cannot start a truncated one.
      too_large_ = true;
      unit_ = {};
    } else {
      unit_.insert(unit_.end(), units.begin(), units.end());
    }
  }
  if (marker) finish(out);
  return out;
}

}  // namespace orvanel_core::rtc
