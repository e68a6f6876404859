/*
 * Checks every argument before the first write, so a false result leaves both the rate preferences
 * and the deadline as they were.
 */
#include "policy/playback_settings.h"

#include <cmath>

namespace harmonova {

bool PlaybackSettings::setRate(double value, std::optional<bool> preservesPitch) {
  const auto preferences = NativeRatePreferences::make(value, preservesPitch.value_or(this->preservesPitch()));
  if (!preferences) return false;
  ratePreferences_ = *preferences;
  return true;
}

bool PlaybackSettings::setSleep(std::int64_t minutes, double now) {
  if (minutes != 0 && minutes != 15 && minutes != 30 && minutes != 45 && minutes != 60) return false;
  if (!std::isfinite(now)) return false;
  // 15 minutes adds 15 * 60000 = 900000 milliseconds to `now`.
  sleepDeadline_ = minutes == 0 ? 0.0 : now + static_cast<double>(minutes) * 60000.0;
  return true;
}

bool PlaybackSettings::expireSleep(double deadline) {
  // The negated form refuses NaN too, since `NaN > 0` is false.
  if (!(deadline > 0) || deadline != sleepDeadline_) return false;
  sleepDeadline_ = 0;
  return true;
}

}  // namespace harmonova
