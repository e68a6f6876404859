// The processing chain of the effects engine: equaliser, preamp, ramps, echo,
// reverb, limiter and the energy windows. Signals are generated; at 48000 Hz a
// 1 kHz sine has a 48-frame period and a 10 ms window holds 480 frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "DSP/dsp_core.h"
#include "testing/dsp_test_engine.h"

namespace harmonova::testing {
namespace {

constexpr double kCeiling = 0.7079457843841379;  // -3 dBFS

double dB(double ratio) { return 20.0 * std::log10(ratio); }

TEST(DSPEqualiser, BandsShapeTheSignalAndThePreampKeepsHeadroom) {
  // Peaking bands are measured at their centre, where the cookbook peak has
  // exactly the band's gain; the shelves at DC and Nyquist, where they reach it.
  struct Case {
    const char* what;
    int band;
    float gain;
    double hz;  // 0: DC; 24000: alternating samples at the Nyquist rate
    double expectedDb;
  };
  const Case cases[] = {
      {"910 Hz boost, compensated by the preamp", 2, 6, 910, 0.0},
      {"910 Hz cut", 2, -6, 910, -6.0},
      {"230 Hz cut", 1, -9, 230, -9.0},
      {"3600 Hz +12, compensated", 3, 12, 3600, 0.0},
      {"low shelf cut at DC", 0, -6, 0, -6.0},
      {"low shelf boost at DC", 0, 5, 0, 0.0},
      {"high shelf cut at Nyquist", 4, -6, 24000, -6.0},
      {"peak leaves DC alone; only the preamp shows", 2, 6, 0, -6.0},
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.gains[c.band] = c.gain;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(2, 48000), 1u);
    EXPECT_EQ(engine.metrics().headroomDb, -std::max(0.0f, c.gain)) << c.what;
    const std::size_t frames = 48000;
    std::vector<float> left(frames);
    for (std::size_t n = 0; n < frames; ++n) {
      left[n] = c.hz == 0 ? 0.25f
                : c.hz == 24000
                    ? (n % 2 ? -0.25f : 0.25f)
                    : static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * c.hz * n / 48000));
    }
    std::vector<float> right = left;
    const std::vector<float> input = left;
    engine.process(left, &right);
    // The second half is settled; over 24000 frames the sines' RMS is exact to
    // well under 0.01 dB.
    const double gainDb = dB(rmsOf(left, frames / 2, frames) / rmsOf(input, frames / 2, frames));
    EXPECT_NEAR(gainDb, c.expectedDb, 0.01) << c.what;
    EXPECT_EQ(left, right) << c.what;
  }
}

// The cookbook's formulas as printed (slope S, quality Q, direct form I), a
// straightforward reference for the engine's vectorised equaliser.
class ReferenceBand {
 public:
  ReferenceBand(int band, double gainDb, double rate) {
    const double hz[] = {60, 230, 910, 3600, 14000};
    const double A = std::pow(10.0, gainDb / 40);
    const double w0 = 2 * std::numbers::pi * hz[band] / rate;
    const double cw = std::cos(w0);
    if (band == 0 || band == 4) {
      const double S = 1;
      const double alpha = std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / S - 1) + 2);
      const double k = 2 * std::sqrt(A) * alpha;
      if (band == 0) {
        set(A * ((A + 1) - (A - 1) * cw + k), 2 * A * ((A - 1) - (A + 1) * cw),
            A * ((A + 1) - (A - 1) * cw - k), (A + 1) + (A - 1) * cw + k,
            -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - k);
      } else {
        set(A * ((A + 1) + (A - 1) * cw + k), -2 * A * ((A - 1) + (A + 1) * cw),
            A * ((A + 1) + (A - 1) * cw - k), (A + 1) - (A - 1) * cw + k,
            2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - k);
      }
    } else {
      const double Q = 1;
      const double alpha = std::sin(w0) / (2 * Q);
      set(1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A);
    }
  }

  double operator()(double x) {
    const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
    x2_ = x1_, x1_ = x, y2_ = y1_, y1_ = y;
    return y;
  }

 private:
  void set(double b0, double b1, double b2, double a0, double a1, double a2) {
    b0_ = b0 / a0, b1_ = b1 / a0, b2_ = b2 / a0, a1_ = a1 / a0, a2_ = a2 / a0;
  }
  double b0_, b1_, b2_, a1_, a2_;
  double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

TEST(DSPEqualiser, MatchesAStraightforwardCookbookCascade) {
  struct Case {
    double rate;
    float gains[5];
    float preampDb;
  };
  const Case cases[] = {
      {44100, {6, -3, 2, -12, 12}, 0},
      {48000, {-12, 0, 0, 0, 0}, -3},
      {48000, {0, 0, 12, 0, -7.5f}, -1},
      {22050, {3, 3, -3, 5, 0}, -12},  // band 4 inactive at this rate
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    std::copy(std::begin(c.gains), std::end(c.gains), s.gains);
    s.preampDb = c.preampDb;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(2, c.rate), 1u);
    const auto frames = static_cast<std::size_t>(c.rate / 2);
    std::vector<float> left(frames), right(frames);
    for (std::size_t n = 0; n < frames; ++n) {
      double l = 0;
      for (double hz : {50.0, 300.0, 1000.0, 5000.0, 9000.0}) {
        l += 0.04 * std::sin(2 * std::numbers::pi * hz * n / c.rate + hz);
      }
      left[n] = static_cast<float>(l);
      right[n] = static_cast<float>(-0.7 * l);
    }
    std::vector<ReferenceBand> bandsLeft, bandsRight;
    for (int b = 0; b < 5; ++b) {
      bandsLeft.emplace_back(b, c.gains[b], c.rate);
      bandsRight.emplace_back(b, c.gains[b], c.rate);
    }
    const double maxBoost =
        std::max(0.0f, *std::max_element(std::begin(c.gains), std::end(c.gains)));
    const double preamp = std::pow(10.0, (c.preampDb - maxBoost) / 20);
    const std::vector<float> inLeft = left, inRight = right;
    engine.process(left, &right);
    double worst = 0;
    for (std::size_t n = 0; n < frames; ++n) {
      double l = inLeft[n], r = inRight[n];
      for (int b = 0; b < 5; ++b) {
        if (b == 4 && c.rate == 22050) continue;
        l = bandsLeft[b](l);
        r = bandsRight[b](r);
      }
      worst = std::max({worst, std::fabs(left[n] - l * preamp), std::fabs(right[n] - r * preamp)});
    }
    // The engine hands out 32-bit floats: about 3e-8 of rounding at these levels.
    EXPECT_LT(worst, 1e-6) << c.rate;
  }
}

TEST(DSPEqualiser, HeadroomIsTheLargestBoostAndNegativeZeroWithoutOne) {
  DSPTestEngine engine;
  DSPTestSettings s;
  const float boosted[5] = {6, 0, -3, 0, 0};
  std::copy(std::begin(boosted), std::end(boosted), s.gains);
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100), 1u);
  EXPECT_EQ(engine.metrics().headroomDb, -6.0f);

  DSPTestEngine flat;
  DSPTestSettings cut = enabledDSPTestSettings();
  cut.gains[1] = -4;
  cut.preampDb = -5;
  ASSERT_EQ(flat.configure(cut), 1u);
  ASSERT_EQ(flat.prepare(2, 44100), 1u);
  const float headroom = flat.metrics().headroomDb;
  EXPECT_EQ(headroom, 0.0f);
  EXPECT_TRUE(std::signbit(headroom));
  // At DC the 230 Hz peak is flat, so only the preamp's 10^(-5/20) shows.
  std::vector<float> dc(48000, 0.5f), right = dc;
  flat.process(dc, &right);
  EXPECT_NEAR(dc.back(), 0.5 * std::pow(10.0, -5.0 / 20), 1e-6);
}

TEST(DSPRamp, SettingsChangesRampLinearlyAndPreparationDoesNot) {
  struct Case {
    double rate;
    std::uint32_t rampFrames;  // trunc(max(0.025 x rate, 64))
  };
  const Case cases[] = {{44100, 1102}, {48000, 1200}, {8000, 200}};
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.preampDb = -6;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(1, c.rate, 8192), 1u);
    const double before = std::pow(10.0, -6.0 / 20);
    std::vector<float> dc(1000, 0.5f);
    engine.process(dc, nullptr);
    EXPECT_NEAR(dc[0], 0.5 * before, 1e-7) << "no ramp at preparation, " << c.rate;
    EXPECT_EQ(engine.metrics().appliedRevision, 1u);

    s.preampDb = -12;
    s.revision = 2;
    ASSERT_EQ(engine.configure(s), 1u);
    const double after = std::pow(10.0, -12.0 / 20);
    const double step = (after - before) / c.rampFrames;
    std::vector<float> ramp(c.rampFrames - 1, 0.5f);
    engine.process(ramp, nullptr, 8192);
    for (std::uint32_t k = 0; k + 1 < c.rampFrames; k += 97) {
      EXPECT_NEAR(ramp[k], 0.5 * (before + (k + 1) * step), 1e-7) << k << " at " << c.rate;
    }
    EXPECT_GT(ramp.back(), static_cast<float>(0.5 * after));
    // The ramp has not ended: the new revision is not audible yet.
    EXPECT_EQ(engine.metrics().appliedRevision, 1u) << c.rate;

    std::vector<float> last(10, 0.5f);
    engine.process(last, nullptr);
    EXPECT_EQ(last[0], static_cast<float>(0.5 * after)) << "lands exactly, " << c.rate;
    EXPECT_EQ(last[9], last[0]);
    EXPECT_EQ(engine.metrics().appliedRevision, 2u) << c.rate;
  }
}

TEST(DSPEcho, TapsRepeatEveryQuarterSecondAndDecay) {
  struct Case {
    double rate;
    std::size_t echoFrames;  // llround(0.28 x rate)
    float echo;
  };
  const Case cases[] = {{44100, 12348, 0.5f}, {48000, 13440, 0.8f}, {44100, 12348, 0.2f}};
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.echo = c.echo;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(2, c.rate), 1u);
    std::vector<float> left(3 * c.echoFrames + 100, 0.0f), right = left;
    left[0] = 0.5f;
    right[10] = -0.25f;
    engine.process(left, &right);
    // Tap k >= 1 of an impulse x: 0.6 e (0.55 e)^(k-1) x. The lines hold 32-bit
    // floats, hence the tolerance.
    const double e = c.echo;
    const std::size_t E = c.echoFrames;
    EXPECT_EQ(left[0], 0.5f);
    EXPECT_NEAR(left[E], 0.6 * e * 0.5, 1e-7) << c.rate;
    EXPECT_NEAR(left[2 * E], 0.6 * e * 0.55 * e * 0.5, 1e-7) << c.rate;
    EXPECT_NEAR(left[3 * E], 0.6 * e * std::pow(0.55 * e, 2) * 0.5, 1e-7) << c.rate;
    EXPECT_NEAR(right[10 + E], 0.6 * e * -0.25, 1e-7) << c.rate;
    double elsewhere = 0;
    for (std::size_t n = 1; n < left.size(); ++n) {
      if (n % E != 0) elsewhere = std::max(elsewhere, std::fabs(double{left[n]}));
    }
    EXPECT_EQ(elsewhere, 0.0) << c.rate;
  }
}

TEST(DSPEcho, RaisingEchoFromZeroClearsTheLineAndFromAboveZeroDoesNot) {
  struct Case {
    float middleEcho;
    bool tailHeard;
  };
  const Case cases[] = {{0.0f, false}, {0.1f, true}};
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.echo = 0.5f;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(1, 44100, 4096), 1u);
    std::vector<float> first(2000, 0.0f);
    first[0] = 0.5f;
    engine.process(first, nullptr);
    s.echo = c.middleEcho;
    s.revision = 2;
    ASSERT_EQ(engine.configure(s), 1u);
    std::vector<float> middle(2000, 0.0f);
    engine.process(middle, nullptr);
    s.echo = 0.5f;
    s.revision = 3;
    ASSERT_EQ(engine.configure(s), 1u);
    std::vector<float> rest(3 * 12348, 0.0f);
    engine.process(rest, nullptr);
    EXPECT_EQ(peakOf(rest) > 0.01, c.tailHeard) << c.middleEcho;
  }
}

TEST(DSPReverb, TailDecaysAndReenablingStartsFromSilence) {
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  s.reverb = 0.8f;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100), 1u);
  std::vector<float> left(44100 * 3, 0.0f), right = left;
  left[0] = right[0] = 0.5f;
  engine.process(left, &right);
  // The first comb returns after 0.0297 s (1310 frames); 1.2 s later the tail
  // has fallen by about 60 dB.
  EXPECT_EQ(peakOf(std::vector<float>(left.begin() + 1, left.begin() + 1300)), 0.0);
  const double early = rmsOf(left, 1300, 6000);
  const double late = rmsOf(left, 1300 + 52920, 6000 + 52920);
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(dB(late / early), -50.0);
  EXPECT_NE(left, right);  // the channels' lines are spread apart

  // Off, then on again: the remaining tail was cleared.
  std::vector<float> impulse(4096, 0.0f), other = impulse;
  impulse[0] = other[0] = 0.5f;
  engine.process(impulse, &other);
  s.enabled = 0;
  s.revision = 2;
  ASSERT_EQ(engine.configure(s), 1u);
  std::vector<float> off(4096, 0.0f), offRight = off;
  engine.process(off, &offRight);
  s.enabled = 1;
  s.revision = 3;
  ASSERT_EQ(engine.configure(s), 1u);
  std::vector<float> on(44100, 0.0f), onRight = on;
  engine.process(on, &onRight);
  EXPECT_EQ(peakOf(on), 0.0);
  EXPECT_EQ(peakOf(onRight), 0.0);
}

TEST(DSPReverb, HugeInputCannotRunAway) {
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  s.reverb = 0.8f;
  s.echo = 0.8f;
  s.gains[0] = 12;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100), 1u);
  std::vector<float> left(44100, 3e38f), right(44100, -3e38f);
  engine.process(left, &right);
  std::vector<float> silence(44100 * 10, 0.0f), silenceRight = silence;
  engine.process(silence, &silenceRight);
  EXPECT_LE(peakOf(left), 0.98);
  EXPECT_LE(peakOf(silence), 0.98);
  // Lines hold at most 16 and decay: ten seconds later nothing is left.
  EXPECT_LT(peakOf(silence, silence.size() - 4410), 1e-6);
}

TEST(DSPLimiter, HoldsFullScaleAtMinusThreeDecibels) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.configure(enabledDSPTestSettings()), 1u);
  ASSERT_EQ(engine.prepare(2, 48000), 1u);
  std::vector<float> left = sine(1000, 1.0, 48000, 48000), right = left;
  engine.process(left, &right);
  // Instant attack: every peak is scaled onto the ceiling itself.
  EXPECT_NEAR(peakOf(left), kCeiling, 1e-7);
  EXPECT_NEAR(engine.metrics().limiterReductionDb, 3.0, 1e-4);
  EXPECT_NEAR(engine.metrics().peakDb, -3.0, 1e-4);
}

TEST(DSPLimiter, ReleasesWithATimeConstantOf160Milliseconds) {
  const double rate = 48000;
  DSPTestEngine engine;
  ASSERT_EQ(engine.configure(enabledDSPTestSettings()), 1u);
  ASSERT_EQ(engine.prepare(1, rate, 8192), 1u);
  std::vector<float> loud(4800, 1.0f);
  engine.process(loud, nullptr);
  EXPECT_NEAR(loud.back(), kCeiling, 1e-7);
  // DC passes the neutral chain unchanged, so the output shows the gain:
  // g(k) = 1 + (g0 - 1) r^k with r = exp(-1 / (0.16 x rate)).
  std::vector<float> quiet(48000, 0.3f);
  engine.process(quiet, nullptr);
  const double r = std::exp(-1.0 / (0.16 * rate));
  for (std::size_t k : {0u, 7679u, 20000u, 47999u}) {
    const double gain = 1.0 + (kCeiling - 1.0) * std::pow(r, static_cast<double>(k + 1));
    EXPECT_NEAR(quiet[k], 0.3 * gain, 1e-6) << k;
  }
}

TEST(DSPLimiter, ClipsAtPointNinetyEightAndRunsForThePitchPathAlone) {
  struct Case {
    const char* what;
    std::uint32_t enabled;
    float pitch;
    float amplitude;
  };
  const Case cases[] = {
      {"effects on, huge input", 1, 1.0f, 1e30f},
      {"effects off, pitch 1.5", 0, 1.5f, 1.0f},
      {"effects off, pitch 0.5", 0, 0.5f, 4.0f},
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s;
    s.enabled = c.enabled;
    s.pitch = c.pitch;
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(2, 44100), 1u);
    std::vector<float> left = sine(441, c.amplitude, 44100, 44100), right = left;
    engine.process(left, &right);
    EXPECT_LE(peakOf(left), 0.98) << c.what;
    EXPECT_LE(peakOf(left), kCeiling + 1e-7) << c.what;
    EXPECT_GT(peakOf(left, 22050), 0.3) << c.what;
    EXPECT_GT(engine.metrics().limiterReductionDb, 1.0f) << c.what;
  }
}

// 1 kHz at 48000 Hz, amplitude 0.5, effects off: every 10 ms window holds ten
// periods. The first upward crossing counted is at frame 49 (frame 0 is 0.0
// and arms nothing), so window 0 counts 9 and each later window 10.
TEST(DSPEnergyWindows, CountCrossingsAndEnergyOverTheFirst256Windows) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(2, 48000), 1u);
  std::vector<float> left = sine(1000, 0.5, 48000, 3 * 48000), right = left;
  engine.process(left, &right);
  const HNDSPEnergyWindow first = HNDSPReadEnergyWindow(engine.get(), 0);
  EXPECT_EQ(first.frames, 960u);  // two channel samples per frame
  EXPECT_EQ(first.positiveCrossings, 9u);
  for (std::uint32_t w = 1; w < 256; ++w) {
    const HNDSPEnergyWindow window = HNDSPReadEnergyWindow(engine.get(), w);
    ASSERT_EQ(window.positiveCrossings, 10u) << w;
    ASSERT_EQ(window.frames, 960u) << w;
    // 2 channels x 480 frames x 0.5^2 / 2.
    ASSERT_NEAR(window.inputEnergy, 120.0, 1e-3) << w;
    ASSERT_EQ(window.inputEnergy, window.outputEnergy) << w;
  }
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 256).frames, 0u);
  const HNDSPMetrics m = engine.metrics();
  EXPECT_NEAR(m.inputRMS, 0.5 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(m.outputRMS, 0.5 / std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(m.peakDb, dB(0.5), 1e-4);
}

TEST(DSPEnergyWindows, BlockSpanningWindowsPublishesThePartialOne) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(1, 48000), 1u);
  std::vector<float> signal(700, 0.1f);
  HNDSPProcess(engine.get(), signal.data(), nullptr, 700, 1);
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 0).frames, 480u);
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 1).frames, 220u);
  EXPECT_NEAR(HNDSPReadEnergyWindow(engine.get(), 1).outputEnergy, 220 * 0.01, 1e-4);
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 2).frames, 0u);

  // A settings change restarts the timeline at window 0.
  DSPTestSettings s;
  s.revision = 2;
  ASSERT_EQ(engine.configure(s), 1u);
  HNDSPProcess(engine.get(), signal.data(), nullptr, 100, 1);
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 0).frames, 100u);
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 1).frames, 0u);
}

TEST(DSPEnergyWindows, CrossingsNeedToLeaveTheDeadBand) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(1, 48000), 1u);
  std::vector<float> signal(2400, 0.0f);
  signal[470] = -0.5f;      // arms in window 0 ...
  signal[480] = 0.5f;       // ... counts in window 1, where the sample rises above 0.001
  signal[1000] = -0.0005f;  // inside the dead band: arms nothing
  signal[1010] = 0.5f;
  signal[1500] = -0.5f;    // arms
  signal[1505] = 0.0005f;  // inside the dead band: counts nothing, stays armed
  signal[1510] = 0.5f;     // counts in window 3
  engine.process(signal, nullptr);
  const std::uint32_t expected[] = {0, 1, 0, 1, 0};
  for (std::uint32_t w = 0; w < 5; ++w) {
    EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), w).positiveCrossings, expected[w]) << w;
  }
}

}  // namespace
}  // namespace harmonova::testing
