// Angles and unit phasors for the pitch shifter's per-peak phase step, written
// without calls and without branches so that a loop over many peaks vectorises
// into straight-line code (std::atan2 and std::sin/cos are calls, one value at a
// time). Every step is computed and only results are chosen; && or a ?: around
// arithmetic made GCC's vectorised loop branch and run 40 % slower. The DSP
// library is built without trapping math, which GCC needs to vectorise them.
//
// Both are plain series on a small interval, accurate to a few units in the last
// place; where an input leaves their contract the caller takes the std functions.
#pragma once

#include <cmath>
#include <numbers>

namespace harmonova::dsp {
namespace internal {

// 1 / n!, exact up to the last rounding: 18! < 2^53 is exact in a double.
constexpr double inverseFactorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; ++i) f *= i;
  return 1.0 / f;
}

// The nearest integer to `v`, ties to even (|v| < 2^51); the usual magic-number
// rounding, because std::nearbyint is a call where SSE4.1 is not assumed.
inline double roundToInteger(double v) {
  constexpr double kMagic = 0x1.8p52;
  return (v + kMagic) - kMagic;
}

}  // namespace internal

// phaseAngle()
//
// atan2(y, x) for finite (x, y) other than (0, 0): the angle in [-pi, pi], within
// 5e-16 of std::atan2. The ratio of the smaller to the larger magnitude is moved
// next to tan(0), tan(pi/8) or tan(pi/4), which leaves at most tan(pi/16) for the
// arctangent series; its terms up to the 23rd power leave less than 1e-19.
//   phaseAngle(1.0, -1.0) == 3 pi / 4 (to within an ulp)
inline double phaseAngle(double y, double x) {
  constexpr double pi = std::numbers::pi;
  constexpr double kTanPi16 = 0.19891236737965800691;
  constexpr double kTan3Pi16 = 0.66817863791929891999;
  constexpr double kTanPi8 = 0.41421356237309504880;
  const double ax = std::abs(x), ay = std::abs(y);
  const bool steep = ay > ax;
  const double t = (steep ? ax : ay) / (steep ? ay : ax);  // in [0, 1]
  const bool upper = t > kTan3Pi16;
  const bool middle = !upper & (t > kTanPi16);
  const double centre = upper ? 1.0 : middle ? kTanPi8 : 0.0;
  const double offset = upper ? pi / 4 : middle ? pi / 8 : 0.0;
  const double r = (t - centre) / (1.0 + t * centre);  // |r| <= tan(pi/16)
  const double r2 = r * r;
  // The sum of (-r2)^k / (2k + 1) for k up to 11, by Horner's rule.
  double series = 1.0 / 23;
#pragma GCC unroll 16
  for (int k = 10; k >= 0; --k) series = 1.0 / (2 * k + 1) - r2 * series;
  const double near = offset + r * series;
  const double first = steep ? pi / 2 - near : near;
  const double quadrant = x < 0 ? pi - first : first;
  return std::copysign(quadrant, y);
}

// unitPhasor()
//
// (cos x, sin x) for |x| <= 2 pi, each within 2e-15 of std::cos and std::sin:
// the Taylor series at x / 8 (at most pi / 4, where the terms up to the 17th and
// 18th powers leave less than 1e-19), then three doublings of the angle.
//   unitPhasor(pi / 2, c, s) gives c within 2e-15 of 0 and s of 1
inline void unitPhasor(double x, double& c, double& s) {
  using internal::inverseFactorial;
  const double y = x * 0.125;
  const double y2 = y * y;
  // The sums of (-y2)^k / (2k + 1)! for k up to 8 and (-y2)^k / (2k)! for k up
  // to 9, by Horner's rule.
  double sinSeries = inverseFactorial(17);
  double cosSeries = inverseFactorial(18);
#pragma GCC unroll 16
  for (int k = 8; k >= 0; --k) {
    if (k < 8) sinSeries = inverseFactorial(2 * k + 1) - y2 * sinSeries;
    cosSeries = inverseFactorial(2 * k) - y2 * cosSeries;
  }
  double cr = cosSeries, sr = y * sinSeries;
#pragma GCC unroll 4
  for (int doubling = 0; doubling < 3; ++doubling) {
    const double nc = (cr - sr) * (cr + sr);
    sr = 2.0 * cr * sr;
    cr = nc;
  }
  c = cr;
  s = sr;
}

// wrapPhase()
//
// x - 2 pi floor((x + pi) / (2 pi)): `x` mapped into [-pi, pi), for |x| below
// 2^50.
inline double wrapPhase(double x) {
  constexpr double pi = std::numbers::pi;
  const double v = (x + pi) / (2 * pi);
  const double nearest = internal::roundToInteger(v);
  const double below = nearest - (nearest > v ? 1.0 : 0.0);
  return x - 2 * pi * below;
}

}  // namespace harmonova::dsp
