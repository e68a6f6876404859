/*
 * Reads the system clock and cuts its time since the epoch to whole milliseconds.
 */
#include "runtime/wall_clock.h"

#include <chrono>

namespace harmonova {

std::int64_t SystemWallClock::nowMilliseconds() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace harmonova
