/*
 * Checks the system clock against direct readings of std::chrono, and the fake clock by moving it
 * by hand.
 */
#include "runtime/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "testing/fake_wall_clock.h"

namespace harmonova {
namespace {

using testing::FakeWallClock;

std::int64_t systemMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(WallClock, SystemClockReadsMillisecondsSince1970) {
  SystemWallClock clock;
  // Readings on both sides bracket the clock's own, so no tolerance is needed.
  const std::int64_t before = systemMs();
  const std::int64_t now = clock.nowMilliseconds();
  const std::int64_t after = systemMs();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  // A count in seconds would be about a thousand times smaller and fail here.
  EXPECT_GT(now, 1'600'000'000'000) << "milliseconds, not seconds";
}

TEST(WallClock, FakeStandsStillUntilMoved) {
  FakeWallClock clock(1'000);
  EXPECT_EQ(clock.nowMilliseconds(), 1'000);
  clock.advance(250);
  EXPECT_EQ(clock.nowMilliseconds(), 1'250);
  // Steps are signed: 1250 - 1000 leaves 250.
  clock.advance(-1'000);  // the user set the clock back
  EXPECT_EQ(clock.nowMilliseconds(), 250);
  clock.set(5);
  EXPECT_EQ(clock.nowMilliseconds(), 5);
}

}  // namespace
}  // namespace harmonova
