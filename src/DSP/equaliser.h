// The equaliser stage of the effects engine: five bands, a low shelf at 60 Hz,
// peaks at 230, 910 and 3600 Hz and a high shelf at 14000 Hz (RBJ audio-EQ
// cookbook: shelf slope 1, peak Q 1), on both channels at once.
//
// New gains are designed into target coefficients; the engine then either jumps
// to them or ramps every coefficient linearly, one step per frame. Render side,
// like every stage: no lock, no wait, no allocation.
#pragma once

#include <cstdint>

#include "DSP/biquad.h"
#include "DSP/process_setup.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

class Equaliser {
 public:
  static constexpr std::uint32_t kBandCount = 5;

  // What one set of gains comes to at the prepared rate.
  struct Design {
    std::uint32_t activeBandMask = 0;  // bit i: band i lies below 0.49 x rate
    bool unsupported = false;          // a non-zero gain on a band that does not
    double largestBoostDb = 0;         // max(0, gains)
  };

  // Learns the rate and clears the filter memory.
  void prepare(const ProcessSetup& setup) noexcept;

  // Clears the filter memory (a discontinuity in the source).
  void reset() noexcept;

  // Designs the coefficients for `gains` (dB, bands in order) as the new targets.
  // A band at or above 0.49 x rate stays flat. After prepare() only.
  Design setGains(const float (&gains)[kBandCount]) noexcept;

  void jumpToTarget() noexcept;
  // Spreads the way to the targets over `frames` frames.
  void startRamp(double frames) noexcept;
  // One frame of the ramp; the `last` one lands exactly on the targets.
  void advanceRamp(bool last) noexcept;

  // One frame through the five bands in order.
  ChannelPair process(ChannelPair v) noexcept {
    for (std::uint32_t b = 0; b < kBandCount; ++b) v = filter(current_[b], state_[b], v);
    return v;
  }

 private:
  double sampleRate_ = 0;
  BiquadCoefficients current_[kBandCount] = {kIdentityBiquad, kIdentityBiquad, kIdentityBiquad,
                                             kIdentityBiquad, kIdentityBiquad};
  BiquadCoefficients target_[kBandCount];
  BiquadCoefficients step_[kBandCount];
  BiquadState state_[kBandCount];
};

}  // namespace harmonova::dsp
