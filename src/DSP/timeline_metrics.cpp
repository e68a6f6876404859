/*
 * Sizes and clears the timeline's accumulators and derives the figures read back from them: the
 * end of a block's window range and the RMS over committed sums.
 */
#include "DSP/timeline_metrics.h"

#include <iterator>

namespace harmonova::dsp {

void TimelineMetrics::prepare(const ProcessSetup& setup) noexcept {
  // Rounded to whole frames: 48000 Hz gives 480, 11025 Hz gives 110 (from 110.25).
  windowLength_ = static_cast<std::uint32_t>(std::llround(0.01 * setup.sampleRate));
  reset();
}

void TimelineMetrics::reset() noexcept {
  std::fill(std::begin(windowInputEnergy_), std::end(windowInputEnergy_), 0.0);
  std::fill(std::begin(windowOutputEnergy_), std::end(windowOutputEnergy_), 0.0);
  std::fill(std::begin(windowFrames_), std::end(windowFrames_), 0u);
  std::fill(std::begin(windowCrossings_), std::end(windowCrossings_), 0u);
  windowIndex_ = 0;
  windowOffset_ = 0;
  rmsInputSum_ = 0;
  rmsOutputSum_ = 0;
  rmsCount_ = 0;
  crossingArmed_ = false;
  peak_ = 0;
}

// The window of the block's last frame is the one before the current position
// when that position starts a window.
std::uint32_t TimelineMetrics::blockWindowsEnd() const noexcept {
  // Index 3 with offset 0 ends at 3, with offset 5 at 4. Before any frame, 0 - 1 wraps and the + 1
  // below wraps it back to 0.
  const std::uint64_t lastWindow = windowOffset_ == 0 ? windowIndex_ - 1 : windowIndex_;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lastWindow + 1, kWindowCount));
}

double TimelineMetrics::inputRms() const noexcept {
  // Needs hasRms(): a zero count would give 0/0. The count is per channel sample, so a counted
  // stereo frame adds 2.
  return std::sqrt(rmsInputSum_ / static_cast<double>(rmsCount_));
}

double TimelineMetrics::outputRms() const noexcept {
  return std::sqrt(rmsOutputSum_ / static_cast<double>(rmsCount_));
}

}  // namespace harmonova::dsp
