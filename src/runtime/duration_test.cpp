/*
 * Checks durationFromSeconds() against a table of exact values, rounding on both sides of half a
 * nanosecond, NaN, and saturation at both ends of the range.
 */
#include "runtime/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace harmonova {
namespace {

using namespace std::chrono_literals;

TEST(Duration, FromSecondsRoundsToNanosecondsAndSaturates) {
  struct Case {
    double seconds;
    Duration want;
  };
  const Case kCases[] = {
      {0.25, 250ms},
      {1234.5e-3, 1234500us},
      {-0.1, -100ms},
      {0.4e-9, 0ns},  // rounds to the nearest nanosecond
      {0.6e-9, 1ns},
      {std::nan(""), 0ns},
      {1e300, Duration::max()},
      {std::numeric_limits<double>::infinity(), Duration::max()},
      {-std::numeric_limits<double>::infinity(), Duration::min()},
  };
  // Streams the input, since all rows share this line and a failure must name its row.
  for (const Case& c : kCases) EXPECT_EQ(durationFromSeconds(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace harmonova
