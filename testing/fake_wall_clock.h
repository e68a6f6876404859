// FakeWallClock: a wall clock the test sets by hand.
#pragma once

#include <cstdint>

#include "runtime/wall_clock.h"

namespace harmonova::testing {

// Stands still until the test moves it. Test thread only.
class FakeWallClock final : public WallClock {
 public:
  // 2026-01-01 00:00:00 UTC unless told otherwise.
  explicit FakeWallClock(std::int64_t nowMilliseconds = 1'767'225'600'000) : now_(nowMilliseconds) {}

  [[nodiscard]] std::int64_t nowMilliseconds() const override { return now_; }

  void set(std::int64_t nowMilliseconds) { now_ = nowMilliseconds; }
  // Negative steps are allowed: the system clock can be set back.
  void advance(std::int64_t milliseconds) { now_ += milliseconds; }

 private:
  std::int64_t now_;
};

}  // namespace harmonova::testing
