#include "runtime/duration.h"

#include <cmath>

namespace harmonova {

Duration durationFromSeconds(double seconds) noexcept {
  if (std::isnan(seconds)) return Duration::zero();
  const double ns = std::round(seconds * 1e9);
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (ns >= kLimit) return Duration::max();
  if (ns <= -kLimit) return Duration::min();
  return Duration(static_cast<Duration::rep>(ns));
}

}  // namespace harmonova
