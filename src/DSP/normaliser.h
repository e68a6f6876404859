// The loudness normaliser of the effects engine. While measuring, it feeds the
// loudness meter and, once 3 s are measured, aims its gain at -14 LUFS (at most
// 8 dB up or down), moving 1 dB per second. Released, it heads back to 0 dB at
// 160 dB per second.
//
// Render side, like every stage: constant work per frame.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "DSP/loudness_meter.h"
#include "DSP/process_setup.h"

namespace harmonova::dsp {

class Normaliser {
 public:
  // Learns the rate (meter and slew factors) and resets.
  void prepare(const ProcessSetup& setup) noexcept;

  // Drops the measurement; the gain is back at 0 dB at once.
  void reset() noexcept;

  // Measures one frame and returns the gain for it, as a factor.
  template <std::uint32_t Channels>
  double process(const double* s) noexcept {
    if (meter_.process<Channels>(s) &&
        static_cast<double>(meter_.measuredFrames()) >= 3.0 * sampleRate_) {
      targetDb_ = std::clamp(-14.0 - meter_.integratedLoudnessDb(), -8.0, 8.0);
    }
    return slew(1.0, slowUp_, slowDown_);
  }

  // Not measuring: aims at 0 dB and returns the gain for this frame, as a
  // factor; exactly 1 once there.
  double unwind() noexcept {
    targetDb_ = 0;
    return gainDb_ == 0.0 ? 1.0 : slew(160.0, fastUp_, fastDown_);
  }

  // Whether the gain is exactly 0 dB.
  [[nodiscard]] bool atUnity() const noexcept { return gainDb_ == 0.0; }
  [[nodiscard]] double gainDb() const noexcept { return gainDb_; }
  [[nodiscard]] double targetDb() const noexcept { return targetDb_; }
  [[nodiscard]] const LoudnessMeter& meter() const noexcept { return meter_; }

 private:
  // One frame toward the target at `rateDbPerSecond`; `up` and `down` are that
  // rate's gain factors per frame. Lands exactly on the target.
  double slew(double rateDbPerSecond, double up, double down) noexcept {
    const double d = targetDb_ - gainDb_;
    if (d == 0.0) return gain_;
    const double step = rateDbPerSecond / sampleRate_;
    if (step >= std::fabs(d)) {
      gainDb_ = targetDb_;
      gain_ = std::pow(10.0, targetDb_ / 20.0);
    } else if (d > 0) {
      gainDb_ += step;
      gain_ *= up;
    } else {
      gainDb_ -= step;
      gain_ *= down;
    }
    return gain_;
  }

  LoudnessMeter meter_;
  double sampleRate_ = 0;
  double gainDb_ = 0;
  double targetDb_ = 0;
  double gain_ = 1.0;
  double slowUp_ = 0, slowDown_ = 0, fastUp_ = 0, fastDown_ = 0;
};

}  // namespace harmonova::dsp
