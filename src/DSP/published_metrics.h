// The words the effects engine's render side publishes for any thread to read.
//
// Each word is written by the render side only, by atomic exchange (the frame
// counters by atomic add), and read on its own with a relaxed load, so one
// reading may mix words of different blocks while each word is whole.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "DSP/dsp_core.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

struct PublishedMetrics {
  static constexpr std::uint32_t kWindowCount = HNDSPEnergyWindowCount;

  std::atomic<std::uint32_t> prepared{0};
  std::atomic<std::uint32_t> unavailableReason{0};
  std::atomic<std::uint32_t> sampleRate{0};
  std::atomic<std::uint32_t> channels{0};
  std::atomic<std::uint32_t> activeBandMask{0};
  std::atomic<std::uint32_t> appliedRevision{0};
  std::atomic<float> inputRMS{0};
  std::atomic<float> outputRMS{0};
  std::atomic<float> headroomDb{0};
  std::atomic<std::uint32_t> normalizationMeasured{0};
  std::atomic<std::uint32_t> normalizationFrames{0};
  std::atomic<float> loudnessDb{static_cast<float>(kSilentDb)};
  std::atomic<float> normalizationGainDb{0};
  std::atomic<float> normalizationTargetDb{0};
  std::atomic<float> peakDb{static_cast<float>(kSilentDb)};
  std::atomic<float> limiterReductionDb{0};
  std::atomic<std::uint32_t> energyWindowFrames{0};
  std::atomic<float> windowInputEnergy[kWindowCount] = {};
  std::atomic<float> windowOutputEnergy[kWindowCount] = {};
  std::atomic<std::uint32_t> windowFrames[kWindowCount] = {};
  std::atomic<std::uint32_t> windowCrossings[kWindowCount] = {};
  std::atomic<std::uint64_t> processedFrames{0};
  std::atomic<std::uint64_t> pitchProcessedFrames{0};
  std::atomic<std::uint32_t> pitchReady{0};
  std::atomic<std::uint32_t> pitchLatencyFrames{0};
};

// Writes one published word. Render side.
template <typename T>
void publish(std::atomic<T>& word, T value) noexcept {
  word.exchange(value);
}

// Reads one word on its own. Any thread.
template <typename T>
T peek(const std::atomic<T>& word) noexcept {
  return word.load(std::memory_order_relaxed);
}

// `v` narrowed to a float, first capped at the largest float so a huge sum does
// not become infinity.
inline float narrowCapped(double v) noexcept {
  return static_cast<float>(std::min(v, 3.402823466e38));
}

}  // namespace harmonova::dsp
