// MediaTime: a time of the player's timeline as a whole number of ticks of a
// timescale, the form the system player takes seek targets, tolerances and
// observer intervals in.
//
//   MediaTime::fromSeconds(1.25, 600) == MediaTime{750, 600}
//   MediaTime::zero()                 == MediaTime{0, 1}
//
// A plain value; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace harmonova {

struct MediaTime {
  std::int64_t value = 0;
  // Ticks per second; 0 marks an invalid time.
  std::int32_t timescale = 0;

  // fromSeconds()
  //
  // `seconds` rounded to the nearest tick of `timescale` (ties away from 0).
  // A value that is not finite, or a timescale not above 0, gives an invalid
  // time; one beyond the 64-bit range is clamped to it.
  [[nodiscard]] static MediaTime fromSeconds(double seconds, std::int32_t timescale) noexcept {
    if (!std::isfinite(seconds) || timescale <= 0) return MediaTime{};
    const double ticks = std::round(seconds * timescale);
    constexpr double limit = 9.2233720368547748e18;  // 2^63, the first double past the range
    if (ticks >= limit) return MediaTime{std::numeric_limits<std::int64_t>::max(), timescale};
    if (ticks <= -limit) return MediaTime{std::numeric_limits<std::int64_t>::min(), timescale};
    return MediaTime{static_cast<std::int64_t>(ticks), timescale};
  }

  // No time at all: the tolerance of an exact seek.
  [[nodiscard]] static constexpr MediaTime zero() noexcept { return MediaTime{0, 1}; }

  [[nodiscard]] constexpr bool valid() const noexcept { return timescale > 0; }

  // The time in seconds; NaN when invalid.
  [[nodiscard]] double seconds() const noexcept {
    return valid() ? static_cast<double>(value) / timescale : std::numeric_limits<double>::quiet_NaN();
  }

  friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};

}  // namespace harmonova
