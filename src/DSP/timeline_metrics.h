// The statistics stage of the effects engine, over the output timeline since the
// last energy reset: the first 256 windows of 10 ms (channel samples, upward
// crossings of channel 0, energies of the aligned input and the output), the RMS
// of both, and the output peak.
//
// Render side, like every stage: constant work per frame. The engine publishes
// what it gathers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DSP/dsp_core.h"
#include "DSP/process_setup.h"

namespace harmonova::dsp {

class TimelineMetrics {
 public:
  static constexpr std::uint32_t kWindowCount = HNDSPEnergyWindowCount;

  // The RMS sums of one block, added to the timeline's only when it is published.
  struct BlockSums {
    double input = 0;
    double output = 0;
    std::uint64_t count = 0;
  };

  // One window's totals.
  struct Window {
    double inputEnergy;
    double outputEnergy;
    std::uint32_t frames;
    std::uint32_t crossings;
  };

  // Learns the window length for the rate and resets.
  void prepare(const ProcessSetup& setup) noexcept;

  // Starts a new timeline: windows, RMS sums and peak.
  void reset() noexcept;

  // Marks the start of a block, for firstBlockWindow().
  void beginBlock() noexcept {
    firstBlockWindow_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(windowIndex_, kWindowCount));
  }

  // process()
  //
  // Adds one frame: `a` the aligned input, `o` the output. `counted` frames feed
  // `sums`. Upward crossings need channel 0 to leave -0.001...0.001: below it
  // arms, above it counts.
  template <std::uint32_t Channels>
  void process(const double* a, const double* o, bool counted, BlockSums& sums) noexcept {
    const bool windowed = windowIndex_ < kWindowCount;
    const auto w = static_cast<std::uint32_t>(windowIndex_);
    if (windowed) {
      if (o[0] < -0.001) {
        crossingArmed_ = true;
      } else if (o[0] > 0.001 && crossingArmed_) {
        ++windowCrossings_[w];
        crossingArmed_ = false;
      }
    }
    for (std::uint32_t c = 0; c < Channels; ++c) {
      peak_ = std::max(peak_, std::fabs(o[c]));
      const double a2 = a[c] * a[c];
      const double o2 = o[c] * o[c];
      if (counted) {
        sums.input += a2;
        sums.output += o2;
        ++sums.count;
      }
      if (windowed) {
        windowInputEnergy_[w] += a2;
        windowOutputEnergy_[w] += o2;
        ++windowFrames_[w];
      }
    }
    if (++windowOffset_ == windowLength_) {
      windowOffset_ = 0;
      ++windowIndex_;
    }
  }

  // Adds a published block's RMS sums to the timeline's.
  void commitBlock(const BlockSums& sums) noexcept {
    rmsInputSum_ += sums.input;
    rmsOutputSum_ += sums.output;
    rmsCount_ += sums.count;
  }

  // The windows the block since beginBlock() touched, [first, end), at most 256.
  [[nodiscard]] std::uint32_t firstBlockWindow() const noexcept { return firstBlockWindow_; }
  [[nodiscard]] std::uint32_t blockWindowsEnd() const noexcept;
  [[nodiscard]] Window window(std::uint32_t w) const noexcept {
    return {windowInputEnergy_[w], windowOutputEnergy_[w], windowFrames_[w], windowCrossings_[w]};
  }

  [[nodiscard]] std::uint32_t windowLength() const noexcept { return windowLength_; }
  // Whether any committed channel sample was counted.
  [[nodiscard]] bool hasRms() const noexcept { return rmsCount_ != 0; }
  [[nodiscard]] double inputRms() const noexcept;
  [[nodiscard]] double outputRms() const noexcept;
  // The largest output magnitude.
  [[nodiscard]] double peak() const noexcept { return peak_; }

 private:
  double windowInputEnergy_[kWindowCount] = {};
  double windowOutputEnergy_[kWindowCount] = {};
  std::uint32_t windowFrames_[kWindowCount] = {};
  std::uint32_t windowCrossings_[kWindowCount] = {};
  std::uint32_t windowLength_ = 0;
  bool crossingArmed_ = false;
  // The timeline's position as window index and offset, so no frame needs a
  // division.
  std::uint64_t windowIndex_ = 0;
  std::uint32_t windowOffset_ = 0;
  std::uint32_t firstBlockWindow_ = 0;
  double rmsInputSum_ = 0;
  double rmsOutputSum_ = 0;
  std::uint64_t rmsCount_ = 0;
  double peak_ = 0;
};

}  // namespace harmonova::dsp
