/*
 * Converts a fraction of a rectangle's side to a pixel coordinate inside it, and a wheel delta to
 * a bounded number of steps. Both round through one helper that also settles NaN, infinities and
 * values too large for 32 bits.
 */
#include "orvanel_core/input/pointer_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanel_core::input {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Rounds half away from zero and converts with saturation; NaN gives 0.
std::int32_t round_saturated(float v) {
  // NaN fails both range comparisons below and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  // 2^31 is exactly representable as a float; INT32_MAX is not.
  if (r >= 2147483648.0F) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0F) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

std::int32_t map_axis(float fraction, std::uint32_t size, std::int32_t origin) {
  const auto span = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(static_cast<std::int64_t>(size), 1, kI32Max));
  const std::int32_t offset = round_saturated(fraction * static_cast<float>(span));
  const std::int64_t lo = origin;
  // The last pixel, not the one after: origin 1920 and size 1280 give 3199. The sum is 64-bit so
  // that it cannot overflow before the cap.
  const std::int64_t hi = std::min<std::int64_t>(lo + span - 1, kI32Max);
  const std::int64_t p = std::clamp<std::int64_t>(lo + offset, lo, hi);
  return static_cast<std::int32_t>(std::clamp(p, kI32Min, kI32Max));
}

std::int32_t wheel_steps(float delta_y) {
  // A delta of 100 gives 2.5, which becomes 3 steps.
  const std::int32_t n = round_saturated(delta_y / 40.0F);
  return std::clamp(n, -kMaxWheelSteps, kMaxWheelSteps);
}

}  // namespace orvanel_core::input
