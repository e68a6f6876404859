// The one second-order section of the effects engine, used by the equaliser and
// the loudness meter.
#pragma once

#include "DSP/samples.h"

namespace harmonova::dsp {

// Coefficients already divided by a0.
struct BiquadCoefficients {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// Passes its input unchanged.
inline constexpr BiquadCoefficients kIdentityBiquad{1, 0, 0, 0, 0};

// The memory of one section, both channels at once.
struct BiquadState {
  ChannelPair z1 = {}, z2 = {};
};

// filter()
//
// One frame through the section in transposed direct form II, both channels at
// once. A non-finite result or state becomes 0 at once, so one bad sample cannot
// stick in the memory.
inline ChannelPair filter(const BiquadCoefficients& c, BiquadState& s, ChannelPair v) {
  const ChannelPair y = finiteOrZero(c.b0 * v + s.z1);
  s.z1 = finiteOrZero(c.b1 * v - c.a1 * y + s.z2);
  s.z2 = finiteOrZero(c.b2 * v - c.a2 * y);
  return y;
}

}  // namespace harmonova::dsp
