/*
 * Calls PlaybackSettings through its public methods and checks both the returned bool and the
 * state left behind. The rate test sends one object through a chain of steps, so its rows depend
 * on their order, while the sleep durations each get a fresh object. The last test follows a
 * single timer through replacing, firing and cancelling. The time is passed in as a constant, so
 * no result depends on the real clock.
 */
#include "policy/playback_settings.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

// Whole and far below 2^53, so adding whole milliseconds is exact in a double and deadlines can be
// compared with EXPECT_EQ.
constexpr double kNow = 1766300000000.0;  // a wall-clock time in milliseconds
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PlaybackSettings, StartsAtNormalRateWithoutTimer) {
  const PlaybackSettings settings;
  EXPECT_EQ(settings.rate(), 1.0);
  EXPECT_TRUE(settings.preservesPitch());
  EXPECT_EQ(settings.sleepDeadline(), 0.0);
}

TEST(PlaybackSettings, SetRateKeepsThePitchModeUnlessGivenAndRefusesOutOfRange) {
  struct Step {
    double value;
    std::optional<bool> pitch;
    bool accepted;
    double rate;
    bool preservesPitch;
  };
  // Order matters here: the second row expects the false flag set by the first, and the refused
  // rows expect the 2.0 and false that the second left. Moving a row means working out the
  // expected state of the rows after it again.
  const Step kSteps[] = {
      {0.5, false, true, 0.5, false},
      {2.0, std::nullopt, true, 2.0, false},  // no flag: the current one stays
      {2.5, std::nullopt, false, 2.0, false},  // above 2.0
      {0.49, true, false, 2.0, false},         // below 0.5, and the flag is not taken either
      {kNaN, true, false, 2.0, false},         // not a number
      {kInf, true, false, 2.0, false},         // not finite
      {-kInf, true, false, 2.0, false},
      {1.25, true, true, 1.25, true},
      {0.5, std::nullopt, true, 0.5, true},
  };
  PlaybackSettings settings;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.value);
    EXPECT_EQ(settings.setRate(s.value, s.pitch), s.accepted);
    EXPECT_EQ(settings.rate(), s.rate);
    EXPECT_EQ(settings.preservesPitch(), s.preservesPitch);
    EXPECT_EQ(settings.ratePreferences(), NativeRatePreferences::make(s.rate, s.preservesPitch));
  }
}

TEST(PlaybackSettings, SetSleepTakesOnlyTheOfferedDurationsAndAFiniteNow) {
  struct Case {
    std::int64_t minutes;
    double now;
    std::optional<double> deadline;  // nothing: refused
  };
  const Case kCases[] = {
      {15, kNow, kNow + 900000.0},
      {30, kNow, kNow + 1800000.0},
      {45, kNow, kNow + 2700000.0},
      {60, kNow, kNow + 3600000.0},
      {0, kNow, 0.0},
      {20, kNow, std::nullopt},         // not an offered duration
      {-15, kNow, std::nullopt},        // negative
      {61, kNow, std::nullopt},
      {INT64_MAX, kNow, std::nullopt},
      {15, kNaN, std::nullopt},         // now not a number
      {15, kInf, std::nullopt},         // now not finite
      {0, -kInf, std::nullopt},         // even a cancel needs a finite now
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.minutes);
    // No accepted row yields 123.0, so a refused call that touched the deadline would show.
    PlaybackSettings settings(NativeRatePreferences(), 123.0);  // an earlier timer
    EXPECT_EQ(settings.setSleep(c.minutes, c.now), c.deadline.has_value());
    EXPECT_EQ(settings.sleepDeadline(), c.deadline.value_or(123.0));
  }
}

TEST(PlaybackSettings, ExpireSleepFiresOnlyForTheStoredDeadline) {
  PlaybackSettings settings;
  EXPECT_FALSE(settings.expireSleep(0));  // no timer: 0 never fires

  ASSERT_TRUE(settings.setSleep(15, kNow));
  const double first = settings.sleepDeadline();
  ASSERT_TRUE(settings.setSleep(30, kNow));  // replaces the first timer
  // The stored deadline is now kNow + 1800000, so the first one, kNow + 900000, no longer matches
  // and the newer timer survives.
  EXPECT_FALSE(settings.expireSleep(first));
  EXPECT_FALSE(settings.expireSleep(kNaN));
  EXPECT_EQ(settings.sleepDeadline(), kNow + 1800000.0);

  EXPECT_TRUE(settings.expireSleep(kNow + 1800000.0));
  EXPECT_EQ(settings.sleepDeadline(), 0.0);
  EXPECT_FALSE(settings.expireSleep(kNow + 1800000.0));  // fires once

  ASSERT_TRUE(settings.setSleep(45, kNow));
  const double cancelled = settings.sleepDeadline();
  // Cancelling stores 0, which is why the 45-minute deadline taken above finds nothing to match.
  ASSERT_TRUE(settings.setSleep(0, kNow));
  EXPECT_FALSE(settings.expireSleep(cancelled));
}

}  // namespace
}  // namespace harmonova
