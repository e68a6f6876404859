#pragma once
// PlaybackSettings: the playback rate preferences and the sleep-timer
// deadline. The deadline is wall-clock milliseconds since 1970-01-01 UTC as
// the caller's clock gave it (the record reads no clock); 0 means no timer.
//
// A plain copyable value owned by the player; main loop only, no locks.

#include <cstdint>
#include <optional>

#include "policy/native_rate_preferences.h"

namespace harmonova {

class PlaybackSettings {
 public:
  // Defaults: rate 1.0 with the pitch kept, no sleep timer.
  explicit PlaybackSettings(NativeRatePreferences ratePreferences = {}, double sleepDeadline = 0)
      : ratePreferences_(ratePreferences), sleepDeadline_(sleepDeadline) {}

  // setRate()
  //
  // Stores the rate `value` (finite, 0.5 ... 2.0) with the pitch flag
  // `preservesPitch`, or the current flag when none is given. A rate out of
  // range returns false and changes nothing.
  //   setRate(2.5, std::nullopt) == false;   setRate(0.5, std::nullopt) keeps the flag
  [[nodiscard]] bool setRate(double value, std::optional<bool> preservesPitch);

  // setSleep()
  //
  // Starts, replaces or (with 0) cancels the sleep timer: the deadline
  // becomes `now` + `minutes` minutes, or 0 for 0 minutes. Only 0, 15, 30,
  // 45 and 60 minutes and a finite `now` (milliseconds since 1970) are
  // taken; anything else returns false and changes nothing.
  [[nodiscard]] bool setSleep(std::int64_t minutes, double now);

  // expireSleep()
  //
  // The timer started with `deadline` fired. Clears the timer and returns
  // true only when `deadline` is above 0 and still the stored one exactly, so
  // a timer replaced or cancelled meanwhile does nothing.
  [[nodiscard]] bool expireSleep(double deadline);

  [[nodiscard]] const NativeRatePreferences& ratePreferences() const noexcept { return ratePreferences_; }
  [[nodiscard]] double sleepDeadline() const noexcept { return sleepDeadline_; }
  [[nodiscard]] double rate() const noexcept { return ratePreferences_.value(); }
  [[nodiscard]] bool preservesPitch() const noexcept { return ratePreferences_.preservesPitch(); }

 private:
  NativeRatePreferences ratePreferences_;
  double sleepDeadline_;
};

}  // namespace harmonova
