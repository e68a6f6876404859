/*
 * Designs the filters for process() and closes each full block. completeBlock() turns the summed
 * energy into a mean square, stores it in the ring if accepted, and recomputes the integrated
 * loudness from the held blocks, so no running total can drift. prepare() must come first, since
 * it sets the block length.
 */
#include "DSP/loudness_meter.h"

#include <cmath>

namespace harmonova::dsp {

// The two K-weighting sections designed bilinearly for the prepared rate.
void LoudnessMeter::prepare(const ProcessSetup& setup) noexcept {
  const double fs = setup.sampleRate;
  {
    const double K = std::tan(5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double a0 = 1 + K / Q + K * K;
    preFilter_ = {(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0,
                  (Vh - Vb * K / Q + K * K) / a0, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
  }
  {
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1 + K / Q + K * K;
    highPass_ = {1.0, -2.0, 1.0, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
  }
  blockLength_ = static_cast<std::uint32_t>(std::llround(0.4 * fs));
  reset();
}

// The ring's contents stay: they are out of reach once blockCount_ is 0.
void LoudnessMeter::reset() noexcept {
  preFilterState_ = {};
  highPassState_ = {};
  blockSum_ = 0;
  blockIndex_ = 0;
  blockFrames_ = 0;
  blockCount_ = 0;
  measuredFrames_ = 0;
  integratedLoudnessDb_ = kSilentDb;
}

bool LoudnessMeter::completeBlock() noexcept {
  const double m = blockSum_ / blockFrames_;
  const double L = 10.0 * std::log10(std::max(m, 1e-12)) - 0.691;
  // Silence is floored to 1e-12, about -120.7 here, and dropped; a NaN mean passes through
  // std::max and fails isfinite.
  const bool accepted = std::isfinite(m) && L > -70.0;
  if (accepted) {
    heldBlocks_[blockIndex_] = m;
    blockIndex_ = (blockIndex_ + 1) % kHeldBlocks;
    if (blockCount_ < kHeldBlocks) ++blockCount_;
    double sum = 0;
    for (std::uint32_t i = 0; i < blockCount_; ++i) sum += heldBlocks_[i];
    // Means 0.1 and 0.001 average 0.0505, so the gate is 0.00505 and only 0.1 counts: about -10.7.
    const double threshold = sum / blockCount_ / 10.0;  // 10 dB below the mean
    double gated = 0;
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < blockCount_; ++i) {
      if (heldBlocks_[i] >= threshold) {
        gated += heldBlocks_[i];
        ++held;
      }
    }
    integratedLoudnessDb_ = 10.0 * std::log10(std::max(gated / std::max(held, 1u), 1e-12)) - 0.691;
  }
  // A rejected block restarts the sum too, but leaves the ring and loudness as they were.
  blockSum_ = 0;
  blockFrames_ = 0;
  return accepted;
}

}  // namespace harmonova::dsp
