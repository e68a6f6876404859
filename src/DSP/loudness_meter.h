// The loudness meter of the effects engine's normaliser: K-weighted mean squares
// (ITU-R BS.1770: a high-shelf pre-filter, then the RLB high-pass) over
// consecutive 0.4 s blocks, each channel weighted 1. A block below -70 LUFS or
// not finite is dropped; the integrated loudness is the mean of the last 1500
// accepted blocks that lie no more than 10 dB below their overall mean.
//
// Render side, like every stage; the per-frame cost is fixed, and once per
// accepted block it walks the held blocks twice.
#pragma once

#include <algorithm>
#include <cstdint>

#include "DSP/biquad.h"
#include "DSP/process_setup.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

class LoudnessMeter {
 public:
  // Designs the filters and the block length for the rate, and resets.
  void prepare(const ProcessSetup& setup) noexcept;

  // Drops the measurement: filters, the current block and the held blocks.
  void reset() noexcept;

  // process()
  //
  // Measures one frame (each channel clamped to +-1e6 first). True when the frame
  // completed a block and the block was accepted, so integratedLoudnessDb() may
  // have changed.
  template <std::uint32_t Channels>
  bool process(const double* s) noexcept {
    const ChannelPair v = {std::clamp(s[0], -kMeasureLimit, kMeasureLimit),
                           std::clamp(s[1], -kMeasureLimit, kMeasureLimit)};
    const ChannelPair k =
        filter(highPass_, highPassState_, filter(preFilter_, preFilterState_, v));
    for (std::uint32_t c = 0; c < Channels; ++c) blockSum_ += k[c] * k[c];
    ++blockFrames_;
    ++measuredFrames_;
    return blockFrames_ == blockLength_ && completeBlock();
  }

  // Gated integrated loudness, LUFS; kSilentDb while no block was accepted.
  [[nodiscard]] double integratedLoudnessDb() const noexcept { return integratedLoudnessDb_; }
  // Accepted blocks held, at most 1500.
  [[nodiscard]] std::uint32_t blockCount() const noexcept { return blockCount_; }
  // Frames measured since the last reset.
  [[nodiscard]] std::uint64_t measuredFrames() const noexcept { return measuredFrames_; }

 private:
  static constexpr double kMeasureLimit = 1e6;
  static constexpr std::uint32_t kHeldBlocks = 1500;

  // Ends the current block; true when it was accepted.
  bool completeBlock() noexcept;

  BiquadCoefficients preFilter_;
  BiquadCoefficients highPass_;
  BiquadState preFilterState_;
  BiquadState highPassState_;
  double blockSum_ = 0;
  std::uint32_t blockFrames_ = 0;
  std::uint32_t blockLength_ = 0;
  double heldBlocks_[kHeldBlocks] = {};  // mean squares of accepted blocks, a ring
  std::uint32_t blockCount_ = 0;
  std::uint32_t blockIndex_ = 0;  // where the next accepted block goes
  double integratedLoudnessDb_ = kSilentDb;
  std::uint64_t measuredFrames_ = 0;
};

}  // namespace harmonova::dsp
