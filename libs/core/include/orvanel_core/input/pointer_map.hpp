#pragma once
// Pointer and wheel arithmetic of the injector: positions given as fractions of the viewer's
// picture become X screen coordinates inside the target rectangle; wheel deltas become steps.

#include <cstdint>

namespace orvanel_core::input {

// The most wheel steps that one wheel event sends, either way.
inline constexpr std::int32_t kMaxWheelSteps = 20;

// round(fraction x size), half away from zero, saturated to i32 (NaN gives 0), plus origin,
// clamped to [origin, origin + size - 1]. A size of 0 counts as 1.
std::int32_t map_axis(float fraction, std::uint32_t size, std::int32_t origin);

// round(delta_y / 40), half away from zero, saturated (NaN gives 0), then limited to
// +-kMaxWheelSteps. Positive scrolls down, negative up.
std::int32_t wheel_steps(float delta_y);

}  // namespace orvanel_core::input
