// The limiter stage of the effects engine: instant attack onto a ceiling of
// -3 dBFS over the louder channel, release with a time constant of 0.16 s, then
// a hard clip at 0.98. It also keeps the smallest gain it applied, for the
// metrics.
//
// Render side, like every stage: constant work per frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DSP/process_setup.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

class Limiter {
 public:
  static constexpr double kCeiling = 0.7079457843841379;  // -3 dBFS
  static constexpr double kClip = 0.98;

  // Learns the release for the rate and resets.
  void prepare(const ProcessSetup& setup) noexcept {
    release_ = std::exp(-1.0 / (0.16 * setup.sampleRate));
    reset();
  }

  // Back to full gain; the smallest gain is measured anew.
  void reset() noexcept {
    gain_ = 1.0;
    resetReduction();
  }

  // Measures the smallest gain anew, keeping the gain in force.
  void resetReduction() noexcept { smallestGain_ = 1.0; }

  // The smallest gain applied since the last reset, as a factor.
  [[nodiscard]] double smallestGain() const noexcept { return smallestGain_; }

  // One frame, in place.
  template <std::uint32_t Channels>
  void process(double* o) noexcept {
    double peak = 0;
    for (std::uint32_t c = 0; c < Channels; ++c) peak = std::max(peak, std::fabs(o[c]));
    const double t = peak > kCeiling ? kCeiling / peak : 1.0;
    gain_ = gain_ > t ? t : t + (gain_ - t) * release_;
    smallestGain_ = std::min(smallestGain_, gain_);
    for (std::uint32_t c = 0; c < Channels; ++c) {
      o[c] = std::clamp(finiteOrZero(o[c] * gain_), -kClip, kClip);
    }
  }

 private:
  double gain_ = 1.0;
  double release_ = 0;
  double smallestGain_ = 1.0;
};

}  // namespace harmonova::dsp
