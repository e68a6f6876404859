// The reverb stage of the effects engine: per channel four damped feedback combs
// in parallel, then two all-passes in series; channel 1's lines are slightly
// longer so the channels do not sound alike. The reverb amount r mixes them
// equal-power with the dry signal: cos(r pi/2) dry, 0.7 sin(r pi/2) wet.
//
// Render side, like every stage; only prepare() and release() allocate or free.
#pragma once

#include <cstdint>

#include "DSP/delay_line.h"
#include "DSP/process_setup.h"
#include "DSP/ramp.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

class Reverb {
 public:
  static constexpr std::uint32_t kCombCount = 4;
  static constexpr std::uint32_t kAllpassCount = 2;

  // Allocates the lines for `setup` (about 0.35 s per channel). False when out of
  // memory; release() then frees what was allocated.
  [[nodiscard]] bool prepare(const ProcessSetup& setup) noexcept;
  void release() noexcept;

  // Clears the tail in constant time: the reverb restarts from silence.
  void reset() noexcept;

  void setTarget(double amount) noexcept { amount_.target = amount; }
  void jumpToTarget() noexcept;
  void startRamp(double frames) noexcept;
  void advanceRamp(bool last) noexcept;

  // Whether the current amount is heard at all.
  [[nodiscard]] bool audible() const noexcept { return amount_.audible(); }

  // One frame: r[c] becomes y[c] with its reverberation. Only while audible().
  template <std::uint32_t Channels>
  void process(const double* y, double* r) noexcept {
    double u[Channels] = {};
    for (std::uint32_t j = 0; j < kCombCount; ++j) {
      for (std::uint32_t c = 0; c < Channels; ++c) {
        DelayLine& line = combs_[c][j];
        double& damped = combMemory_[c][j];
        const double d = line.read();
        damped = 0.65 * d + 0.35 * damped;
        line.write(0.25 * y[c] + damped * combFeedback_[c][j]);
        u[c] += d;
      }
    }
    for (std::uint32_t k = 0; k < kAllpassCount; ++k) {
      for (std::uint32_t c = 0; c < Channels; ++c) {
        DelayLine& line = allpasses_[c][k];
        const double d = line.read();
        const double v = d - 0.5 * u[c];
        line.write(u[c] + 0.5 * v);
        u[c] = v;
      }
    }
    for (std::uint32_t c = 0; c < Channels; ++c) {
      r[c] = dryGain_ * y[c] + wetGain_ * finiteOrZero(u[c]);
    }
  }

 private:
  void clearDamping() noexcept;
  void updateGains() noexcept;

  Ramp amount_;
  double dryGain_ = 0;
  double wetGain_ = 0;
  DelayLine combs_[2][kCombCount];
  DelayLine allpasses_[2][kAllpassCount];
  double combFeedback_[2][kCombCount] = {};
  double combMemory_[2][kCombCount] = {};  // each comb's low-pass state
};

}  // namespace harmonova::dsp
