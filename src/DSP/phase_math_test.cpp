#include "DSP/phase_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace harmonova::dsp {
namespace {

constexpr double pi = std::numbers::pi;

// Every octant and both axes, and ratios on both sides of the points where the
// reduction changes its centre (tan(pi/16) = 0.1989, tan(3 pi/16) = 0.6682).
TEST(PhaseMath, PhaseAngleMatchesAtan2InEveryOctant) {
  const double kRatios[] = {0.0, 1e-9, 0.1989, 0.1990, 0.4142, 0.6681, 0.6682, 0.99, 1.0};
  const double kScales[] = {1e-90, 1e-3, 1.0, 7e5};
  for (double scale : kScales) {
    for (double t : kRatios) {
      for (int octant = 0; octant < 8; ++octant) {
        // (1, t) turned into each octant, the larger part sometimes on y.
        double x = (octant & 1) ? t : 1.0, y = (octant & 1) ? 1.0 : t;
        if (octant & 2) x = -x;
        if (octant & 4) y = -y;
        EXPECT_NEAR(phaseAngle(y * scale, x * scale), std::atan2(y * scale, x * scale), 5e-16)
            << "x " << x << " y " << y << " scale " << scale;
      }
    }
  }
  EXPECT_NEAR(phaseAngle(1.0, -1.0), 3 * pi / 4, 5e-16);
  EXPECT_EQ(phaseAngle(0.0, -2.0), pi);  // the negative x axis is +pi, as atan2 has it
  EXPECT_EQ(phaseAngle(-0.0, -2.0), -pi);
}

TEST(PhaseMath, PhaseAngleMatchesAtan2OnRandomPoints) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double x = uniform(random) * std::pow(10.0, 4 * uniform(random));
    const double y = uniform(random) * std::pow(10.0, 4 * uniform(random));
    worst = std::max(worst, std::abs(phaseAngle(y, x) - std::atan2(y, x)));
  }
  EXPECT_LT(worst, 5e-16);
}

// Three doublings multiply the series' rounding by eight: 2e-15 over the whole
// range, with exact values where the series is exact.
TEST(PhaseMath, UnitPhasorMatchesCosAndSinUpToTwoPi) {
  const double kAngles[] = {-2 * pi, -3 * pi / 2, -pi, -1.0, -1e-300, 0.0, 0.3, pi / 4, pi / 2, 3.0, 2 * pi};
  for (double x : kAngles) {
    double c = 0.0, s = 0.0;
    unitPhasor(x, c, s);
    EXPECT_NEAR(c, std::cos(x), 2e-15) << x;
    EXPECT_NEAR(s, std::sin(x), 2e-15) << x;
  }
  double c = 0.0, s = 1.0;
  unitPhasor(0.0, c, s);
  EXPECT_EQ(c, 1.0);  // no turn is exactly no turn
  EXPECT_EQ(s, 0.0);
}

TEST(PhaseMath, WrapPhaseMapsIntoMinusPiToPi) {
  struct Case {
    double in;
    double want;
  };
  const Case kCases[] = {
      {0.0, 0.0},
      {1.0, 1.0},
      {-pi, -pi},  // the lower end is in
      {pi, -pi},   // the upper end is not
      {3 * pi / 2, -pi / 2},
      {-3 * pi / 2, pi / 2},
      {100.0, 100.0 - 32 * pi},
      {-5000.25, -5000.25 + 1592 * pi},
  };
  for (const Case& c : kCases) EXPECT_NEAR(wrapPhase(c.in), c.want, 1e-12) << c.in;
  EXPECT_EQ(wrapPhase(pi), -pi);
}

}  // namespace
}  // namespace harmonova::dsp
