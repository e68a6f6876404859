// Duration: every span of time inside the process, in one type: timer delays,
// sleep(), timeouts of awaited tasks and of HTTP requests, the loop's uptime.
//
// Whole nanoseconds, so deadlines add up exactly (ten 100 ms steps are exactly
// one second). Write literals with std::chrono_literals (`25s`, `500ms`); turn
// seconds given as a double (a rate, a page's number) into one with
// durationFromSeconds().
#pragma once

#include <chrono>

namespace harmonova {

using Duration = std::chrono::nanoseconds;

// durationFromSeconds()
//
// `seconds` rounded to whole nanoseconds. NaN gives 0; values beyond the
// type's range (infinities included) give Duration::max() or Duration::min().
//   durationFromSeconds(0.25) == 250ms;  durationFromSeconds(NAN) == 0s
[[nodiscard]] Duration durationFromSeconds(double seconds) noexcept;

}  // namespace harmonova
