// How the effects engine holds samples: 64-bit floats inside the chain, both
// channels of a frame side by side in one ChannelPair, and the one cleaning rule
// every stage applies (what is not finite becomes 0).
#pragma once

#include <cmath>

namespace harmonova::dsp {

// ChannelPair
//
// Both channels' values of one frame, one per lane; lane 1 is 0 in a mono
// engine. The lanes are computed with the same IEEE operations as scalars, so
// running both at once changes no result.
using ChannelPair = double __attribute__((vector_size(16)));

// finiteOrZero()
//
// `v`, or 0 where `v` is NaN or infinite.
//   finiteOrZero(0.5) == 0.5, finiteOrZero(-INFINITY) == 0.0
inline double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// v - v is 0 exactly for finite v and NaN otherwise.
inline ChannelPair finiteOrZero(ChannelPair v) {
  return v - v == ChannelPair{} ? v : ChannelPair{};
}

// The level reported, in dB, where nothing was measured.
inline constexpr double kSilentDb = -120.0;

}  // namespace harmonova::dsp
