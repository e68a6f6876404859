/*
 * Sizes, frees and clears the echo's delay lines, one per channel in use; at 48000 Hz, 0.28 s
 * comes to 13440 frames.
 */
#include "DSP/echo.h"

#include <cmath>

namespace harmonova::dsp {

bool Echo::prepare(const ProcessSetup& setup) noexcept {
  const auto frames = static_cast<std::uint32_t>(std::llround(0.28 * setup.sampleRate));
  for (std::uint32_t c = 0; c < setup.channels; ++c) {
    if (!lines_[c].allocate(frames)) return false;
  }
  return true;
}

void Echo::release() noexcept {
  for (DelayLine& line : lines_) line.release();
}

void Echo::reset() noexcept {
  for (DelayLine& line : lines_) line.clear();
}

}  // namespace harmonova::dsp
