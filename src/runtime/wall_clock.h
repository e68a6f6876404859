// Wall-clock time, injectable.
//
// For what must survive a restart or match the calendar (a sleep deadline, a
// login's expiry). Durations inside the process come from MainLoop::uptime().
#pragma once

#include <cstdint>

namespace harmonova {

// Any thread, unless an implementation says otherwise.
class WallClock {
 public:
  virtual ~WallClock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC.
  [[nodiscard]] virtual std::int64_t nowMilliseconds() const = 0;
};

// The system's real-time clock.
class SystemWallClock final : public WallClock {
 public:
  [[nodiscard]] std::int64_t nowMilliseconds() const override;
};

}  // namespace harmonova
