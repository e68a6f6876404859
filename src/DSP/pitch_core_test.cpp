/*
 * Checks the pitch shifter from outside, through the PitchShifter class and through the HNPitch
 * functions that work on a handle. The usual order is prepare, then configure with a ratio, then
 * one frame() call per sample frame, and state changes are timed by counting those calls. Copied,
 * silent or channel-identical signals are compared exactly, while fade levels partway and analysed
 * spectra get a tolerance. The fade tests share a fixture that counts frames until the shifter is
 * ready, and the pitch test measures the settled output with a separate FFT.
 */
#include "DSP/pitch_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "DSP/fft.h"
#include "testing/allocation_counter.h"

namespace harmonova {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using Mode = PitchShifter::Mode;

// Feeds `frames` frames of the same stereo value pair and returns the last outputs.
void feed(PitchShifter& shifter, std::uint32_t frames, double value = 0.25) {
  // The outputs stay in local arrays, so a caller reads the shifter's state afterwards or makes
  // its own frame() call. Channel 1 gets the negated value.
  const double in[2] = {value, -value};
  double delayed[2], shifted[2];
  for (std::uint32_t i = 0; i < frames; ++i) shifter.frame(in, delayed, shifted);
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and it lets a NaN match itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs each rate through a stereo handle and a mono object, so the sizes are also shown not to
// depend on the channel count. Truncation shows at 22050 Hz, where 25 ms is 551.25 frames and the
// fade is 551.
TEST(PitchShifter, SizesFollowTheSampleRate) {
  struct Case {
    double fs;
    std::uint32_t n, hop, fade;
  };
  // N: the smallest power of two of at least 512 covering 40 ms, at most 16384.
  // Fade: 25 ms, truncated.
  const Case kCases[] = {
      {8000, 512, 64, 200},        {11025, 512, 64, 275},
      {12800, 512, 64, 320},  // 40 ms is exactly 512 frames: N stays 512
      {12801, 1024, 128, 320},     {16000, 1024, 128, 400},
      {22050, 1024, 128, 551},     {32000, 2048, 256, 800},
      {44100, 2048, 256, 1102},    {48000, 2048, 256, 1200},
      {88200, 4096, 512, 2205},    {96000, 4096, 512, 2400},
      {176400, 8192, 1024, 4410},  {192000, 8192, 1024, 4800},
      {384000, 16384, 2048, 9600},
  };
  for (const Case& c : kCases) {
    HNPitchShifter* handle = HNPitchCreate();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(HNPitchPrepare(handle, 2, c.fs), 1) << c.fs;
    EXPECT_EQ(HNPitchLatency(handle), c.n) << c.fs;
    HNPitchDestroy(handle);

    PitchShifter shifter;
    ASSERT_TRUE(shifter.prepare(1, c.fs));
    EXPECT_EQ(shifter.fftSize(), c.n) << c.fs;
    EXPECT_EQ(shifter.hopSize(), c.hop) << c.fs;
    EXPECT_EQ(shifter.fadeLength(), c.fade) << c.fs;
    EXPECT_EQ(shifter.latency(), c.n) << c.fs;
    // A freshly prepared shifter sits at ratio 1 and is ready without any warm-up.
    EXPECT_EQ(shifter.ratio(), 1.0);
    EXPECT_EQ(shifter.requestedRatio(), 1.0);
    EXPECT_TRUE(shifter.ready());
  }
}

TEST(PitchShifter, PrepareRefusesBadArgumentsAndKeepsEarlierPreparation) {
  struct Case {
    std::uint32_t channels;
    double fs;
  };
  // The rates 0.001 Hz outside the range pin both limits, since 8000 and 384000 themselves are
  // accepted in the size test.
  const Case kBad[] = {
      {0, 44100},        // no channel
      {3, 44100},        // more than two channels
      {2, 7999.999},     // below 8000 Hz
      {2, 384000.001},   // above 384000 Hz
      {2, 0.0},          // zero
      {2, -44100},       // negative
      {2, kNaN},         // not a number
      {2, kInf},         // infinite
  };
  HNPitchShifter* handle = HNPitchCreate();
  ASSERT_NE(handle, nullptr);
  // The same bad calls run twice: first on a handle never prepared, where the latency must stay 0,
  // then on a prepared one, where it must stay 512.
  for (const Case& c : kBad) {
    EXPECT_EQ(HNPitchPrepare(handle, c.channels, c.fs), 0) << c.channels << " " << c.fs;
    EXPECT_EQ(HNPitchLatency(handle), 0u);
  }
  ASSERT_EQ(HNPitchPrepare(handle, 2, 8000), 1);
  for (const Case& c : kBad) {
    EXPECT_EQ(HNPitchPrepare(handle, c.channels, c.fs), 0) << c.channels << " " << c.fs;
    EXPECT_EQ(HNPitchLatency(handle), 512u) << "a refused call leaves the shifter prepared";
  }
  // 40 ms at 96000 Hz is 3840 frames, so the latency goes from 512 to 4096.
  ASSERT_EQ(HNPitchPrepare(handle, 1, 96000), 1) << "preparing again replaces the format";
  EXPECT_EQ(HNPitchLatency(handle), 4096u);
  HNPitchDestroy(handle);
}

TEST(PitchShifter, NullHandleDoesNothingAndPassesFramesThrough) {
  EXPECT_EQ(HNPitchPrepare(nullptr, 2, 44100), 0);
  EXPECT_EQ(HNPitchLatency(nullptr), 0u);
  EXPECT_EQ(HNPitchReady(nullptr), 0u);
  HNPitchReset(nullptr);
  HNPitchConfigure(nullptr, 1, 2.0);
  HNPitchUnprepare(nullptr);
  HNPitchDestroy(nullptr);
  const double in[2] = {0.5, -0.125};
  // The 9s differ from the inputs, so the checks below fail if the call leaves the outputs
  // unwritten.
  double delayed[2] = {9, 9}, shifted[2] = {9, 9};
  HNPitchFrame(nullptr, in, delayed, shifted);
  EXPECT_EQ(delayed[0], 0.5);
  EXPECT_EQ(delayed[1], -0.125);
  EXPECT_EQ(shifted[0], 0.5);
  EXPECT_EQ(shifted[1], -0.125);
}

TEST(PitchShifter, UnpreparedShifterPassesFramesThroughAndIsNeverReady) {
  HNPitchShifter* handle = HNPitchCreate();
  ASSERT_NE(handle, nullptr);
  // Round 0 meets a handle that was never prepared, round 1 one that was prepared and then
  // unprepared; both must behave alike.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(HNPitchLatency(handle), 0u);
    EXPECT_EQ(HNPitchReady(handle), 0u);
    HNPitchConfigure(handle, 1, 2.0);  // ignored while unprepared
    HNPitchReset(handle);
    // A prepared shifter would turn this NaN into 0, so its survival shows that the frame bypassed
    // the input clean-up.
    const double in[2] = {0.75, kNaN};
    double delayed[2], shifted[2];
    HNPitchFrame(handle, in, delayed, shifted);
    EXPECT_EQ(delayed[0], 0.75);
    EXPECT_EQ(shifted[0], 0.75);
    EXPECT_TRUE(std::isnan(delayed[1])) << "copied as is, like the input";
    ASSERT_EQ(HNPitchPrepare(handle, 2, 44100), 1);
    HNPitchUnprepare(handle);  // second round: unprepared again
  }
  HNPitchDestroy(handle);
}

// At ratio 1 nothing is analysed: both outputs are the input N frames late, bit for
// bit, negative zero and tiny values included, and 0 before the first N frames.
TEST(PitchShifter, RatioOnePassesInputDelayedByLatencyBitForBit) {
  PitchShifter shifter;
  ASSERT_TRUE(shifter.prepare(2, 44100));
  const std::uint32_t n = shifter.latency();
  std::mt19937 generator(1);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Three latencies and 17 more frames, so the run does not end on a multiple of N.
  std::vector<double> in0(3 * n + 17), in1(in0.size());
  for (std::size_t i = 0; i < in0.size(); ++i) {
    in0[i] = uniform(generator);
    // These values survive copying but not arithmetic: adding 0.0 to -0.0 gives 0.0, and 1e-300
    // vanishes in a sum with any ordinary sample.
    in1[i] = i % 7 == 0 ? -0.0 : uniform(generator) * 1e-300;
  }
  for (std::size_t i = 0; i < in0.size(); ++i) {
    const double in[2] = {in0[i], in1[i]};
    double delayed[2], shifted[2];
    shifter.frame(in, delayed, shifted);
    // The first N frames expect positive zero, which the bitwise comparison tells apart from -0.0.
    const double want0 = i >= n ? in0[i - n] : 0.0;
    const double want1 = i >= n ? in1[i - n] : 0.0;
    ASSERT_TRUE(sameBits(delayed[0], want0) && sameBits(delayed[1], want1)) << i;
    ASSERT_TRUE(sameBits(shifted[0], want0) && sameBits(shifted[1], want1)) << i;
  }
  EXPECT_TRUE(shifter.ready());
}

TEST(PitchShifter, InputIsSanitisedBeforeItIsStored) {
  struct Case {
    double in, want;
  };
  const Case kCases[] = {
      {kNaN, 0.0}, {kInf, 0.0}, {-kInf, 0.0}, {2e6, 1e6}, {-3e7, -1e6}, {999999.5, 999999.5},
  };
  PitchShifter shifter;
  ASSERT_TRUE(shifter.prepare(1, 8000));
  for (const Case& c : kCases) {
    const double in[2] = {c.in, 0.0};
    double delayed[2], shifted[2];
    shifter.frame(in, delayed, shifted);
    // One frame has gone in already, so N - 1 more make the next call return exactly the value
    // under test: at N = 512, frame 513 gives back frame 1.
    feed(shifter, shifter.latency() - 1);
    const double zero[2] = {0.0, 0.0};
    shifter.frame(zero, delayed, shifted);
    EXPECT_EQ(delayed[0], c.want) << c.in;
    EXPECT_EQ(shifted[0], c.want) << c.in;
    EXPECT_EQ(delayed[1], 0.0) << "mono: channel 1 is silent";
  }
}

TEST(PitchShifter, ResetEmptiesTheRings) {
  PitchShifter shifter;
  ASSERT_TRUE(shifter.prepare(2, 8000));
  const std::uint32_t n = shifter.latency();
  // Runs past N so that 0.5 is already coming out of the delay; whatever the reset left behind
  // would show up in the first N frames below.
  feed(shifter, n + 100, 0.5);
  shifter.reset();
  for (std::uint32_t i = 0; i < 2 * n; ++i) {
    const double in[2] = {0.001 * (i + 1), -0.001 * (i + 1)};
    double delayed[2], shifted[2];
    shifter.frame(in, delayed, shifted);
    // Built by the same product as the input, with the index moved back by N, so exact equality is
    // a fair demand: at i = N the value is 0.001, the first input.
    const double want = i < n ? 0.0 : 0.001 * (i - n + 1);
    ASSERT_EQ(delayed[0], want) << i;
    ASSERT_EQ(delayed[1], -want) << i;
  }
}

TEST(PitchShifter, ImmediateRatioIsHeardAtOnceAndReadyAfterLatency) {
  HNPitchShifter* handle = HNPitchCreate();
  // Prepare returns 0 for a null handle, so this also catches a failed create.
  ASSERT_EQ(HNPitchPrepare(handle, 2, 44100), 1);
  const std::uint32_t n = HNPitchLatency(handle);
  HNPitchConfigure(handle, 1, 2.0);
  const double in[2] = {0.1, 0.1};
  double delayed[2], shifted[2];
  // Readiness is read before each frame, so it must stay 0 up to the Nth call and turn 1 only
  // after it.
  for (std::uint32_t i = 1; i <= n; ++i) {
    EXPECT_EQ(HNPitchReady(handle), 0u) << "before frame " << i;
    HNPitchFrame(handle, in, delayed, shifted);
  }
  EXPECT_EQ(HNPitchReady(handle), 1u);
  HNPitchReset(handle);  // a reset at a ratio other than 1 warms up again
  EXPECT_EQ(HNPitchReady(handle), 0u);
  HNPitchDestroy(handle);
}

// Frames until ready() after a change, and the path through the modes.
class PitchShifterFades : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shifter.prepare(2, 8000)); }

  // Counts the frames fed until ready() holds. The limit keeps a shifter that never gets ready
  // from hanging the test; the returned 100000 then fails the caller's comparison.
  std::uint32_t framesUntilReady(std::uint32_t limit = 100000) {
    std::uint32_t frames = 0;
    while (!shifter.ready() && frames < limit) {
      feed(shifter, 1);
      ++frames;
    }
    return frames;
  }

  PitchShifter shifter;
  // These follow from the 8000 Hz in SetUp(): 40 ms is 320 frames, raised to the minimum of 512,
  // and 25 ms is 200. Changing the rate means changing both.
  const std::uint32_t n = 512;
  const std::uint32_t fade = 200;
};

TEST_F(PitchShifterFades, FromRatioOneWarmsUpThenFadesIn) {
  shifter.configure(false, 1.5);
  EXPECT_EQ(shifter.ratio(), 1.5) << "nothing to fade out: the switch is at once";
  EXPECT_EQ(shifter.mode(), Mode::warmingUp);
  // Stops one frame short of the end of the warm-up. The next frame changes the mode but not yet
  // the level, so the fade takes a full 200 frames after it.
  feed(shifter, n - 1);
  EXPECT_EQ(shifter.mode(), Mode::warmingUp);
  EXPECT_EQ(shifter.level(), 0.0);
  feed(shifter, 1);
  EXPECT_EQ(shifter.mode(), Mode::fadingIn);
  feed(shifter, fade / 2);
  // Halfway, 100 steps of 1/200 may carry rounding, hence the tolerance; the end of the fade must
  // be exactly 1.
  EXPECT_NEAR(shifter.level(), 0.5, 1e-12);
  EXPECT_EQ(framesUntilReady(), fade / 2);
  EXPECT_EQ(shifter.level(), 1.0);
  EXPECT_EQ(shifter.mode(), Mode::steady);
}

TEST_F(PitchShifterFades, WhileHeardFadesOutBeforeSwitching) {
  shifter.configure(true, 2.0);
  feed(shifter, n);
  ASSERT_TRUE(shifter.ready());
  shifter.configure(false, 0.5);
  EXPECT_EQ(shifter.mode(), Mode::fadingOut);
  EXPECT_EQ(shifter.ratio(), 2.0) << "the old ratio plays on while it fades";
  EXPECT_EQ(shifter.requestedRatio(), 0.5);
  // After 199 of 200 steps, 1/200 of the level is left. The last step must bring it to exactly 0
  // and switch the ratio in the same frame.
  feed(shifter, fade - 1);
  EXPECT_NEAR(shifter.level(), 1.0 / fade, 1e-12);
  feed(shifter, 1);
  EXPECT_EQ(shifter.level(), 0.0);
  EXPECT_EQ(shifter.ratio(), 0.5);
  EXPECT_EQ(shifter.mode(), Mode::warmingUp);
  // The new ratio needs its own 512 frames of warm-up and 200 of fade in, 712 together.
  EXPECT_EQ(framesUntilReady(), n + fade);
}

TEST_F(PitchShifterFades, BackToRatioOneEndsSteadyWithTheDelayedInput) {
  shifter.configure(true, 0.75);
  feed(shifter, 3 * n, 0.3);
  shifter.configure(false, 1.0);
  // Ratio 1 needs neither warm-up nor fade in, so the shifter is ready as soon as the 200 frames
  // of fade out end.
  EXPECT_EQ(framesUntilReady(), fade);
  EXPECT_EQ(shifter.level(), 0.0);
  const double in[2] = {0.3, -0.3};
  double delayed[2], shifted[2];
  shifter.frame(in, delayed, shifted);
  EXPECT_EQ(shifted[0], delayed[0]);
  EXPECT_EQ(shifted[1], delayed[1]);
}

TEST_F(PitchShifterFades, RepeatedRatioChangesNothing) {
  shifter.configure(true, 2.0);
  feed(shifter, n);
  shifter.configure(false, 1.25);
  feed(shifter, 50);
  const double level = shifter.level();
  shifter.configure(false, 1.25);  // same as requested: the fade goes on
  EXPECT_EQ(shifter.level(), level);
  EXPECT_EQ(shifter.mode(), Mode::fadingOut);
  // 150 frames of fade out remain, then 512 of warm-up and 200 of fade in: 862. A restarted fade
  // would give 912.
  EXPECT_EQ(framesUntilReady(), fade - 50 + n + fade);
}

TEST_F(PitchShifterFades, OutOfRangeRatiosAreIgnored) {
  const double kBad[] = {
      0.49,        // below 0.5
      2.01,        // above 2
      0.0,         // zero
      -1.0,        // negative
      kNaN,        // not a number
      kInf, -kInf  // infinite
  };
  shifter.configure(true, 1.5);
  feed(shifter, n);
  ASSERT_TRUE(shifter.ready());
  for (double ratio : kBad) {
    // An accepted immediate change starts a new warm-up, so ready() staying true shows that the
    // ratio was refused before anything was reset.
    for (bool immediate : {false, true}) {
      shifter.configure(immediate, ratio);
      EXPECT_EQ(shifter.requestedRatio(), 1.5) << ratio;
      EXPECT_EQ(shifter.ratio(), 1.5) << ratio;
      EXPECT_TRUE(shifter.ready()) << ratio;
    }
  }
  for (double edge : {0.5, 2.0}) {  // the bounds themselves are accepted
    shifter.configure(true, edge);
    EXPECT_EQ(shifter.ratio(), edge);
  }
}

// Steady output of a sine on bin k after the shifter settled, analysed with a Hann
// window over the last N frames.
struct Spectrum {
  std::vector<double> magnitude;
  std::uint32_t peak = 0;
  double peakShare = 0.0;  // energy within 2 bins of the peak over all energy
  double rms = 0.0;        // of the last N frames, before the window
};

// Runs a sine of exactly `bin` cycles per N frames through a fresh shifter and analyses channel 0.
// The checks inside are EXPECT_TRUE because the ASSERT macros need a function that returns void.
Spectrum shiftedSpectrum(std::uint32_t channels, double fs, std::uint32_t bin, double ratio) {
  PitchShifter shifter;
  EXPECT_TRUE(shifter.prepare(channels, fs));
  shifter.configure(true, ratio);
  const std::uint32_t n = shifter.fftSize();
  // The first 7N frames let the shifter warm up and settle; the last N are kept.
  const std::uint32_t total = 8 * n;
  std::vector<double> out(n);
  for (std::uint32_t i = 0; i < total; ++i) {
    const double x = 0.5 * std::sin(2 * std::numbers::pi * bin * i / n + 0.3);
    const double in[2] = {x, x};
    double delayed[2], shifted[2];
    shifter.frame(in, delayed, shifted);
    if (i >= total - n) out[i - (total - n)] = shifted[0];
  }
  Spectrum s;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Must be summed before the next line applies the window, which would lower the level.
    s.rms += out[i] * out[i] / n;
    // The Hann window's main lobe reaches 2 bins to either side of a tone, which is why the peak's
    // share is summed over 5 bins.
    out[i] *= 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
  }
  s.rms = std::sqrt(s.rms);
  FFT fft;
  EXPECT_TRUE(fft.prepare(n));
  std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
  fft.forwardReal(out.data(), re.data(), im.data());
  s.magnitude.resize(n / 2 + 1);
  double all = 0.0;
  for (std::uint32_t k = 0; k <= n / 2; ++k) {
    s.magnitude[k] = std::hypot(re[k], im[k]);
    all += s.magnitude[k] * s.magnitude[k];
    if (s.magnitude[k] > s.magnitude[s.peak]) s.peak = k;
  }
  double near = 0.0;
  // Needs a peak at least 2 bins from either end: the index is unsigned and the array stops at n /
  // 2. The cases below peak between 20 and 82.
  for (std::uint32_t k = s.peak - 2; k <= s.peak + 2; ++k) near += s.magnitude[k] * s.magnitude[k];
  s.peakShare = near / all;
  return s;
}

TEST(PitchShifter, SineOnABinMovesToTheScaledBin) {
  struct Case {
    std::uint32_t channels;
    double fs;
    std::uint32_t bin;
    double ratio;
    std::uint32_t want;
  };
  // N is 2048 at 44100 Hz and 512 at 8000 Hz. Odd bins at ratio 0.5 land halfway between two bins
  // and test the rounding upwards.
  const Case kCases[] = {
      {1, 44100, 40, 2.0, 80}, {2, 44100, 41, 2.0, 82}, {1, 44100, 40, 0.5, 20},
      {2, 44100, 41, 0.5, 21},  // floor(20.5 + 0.5)
      {1, 8000, 101, 0.5, 51},  // floor(50.5 + 0.5)
      {2, 8000, 30, 2.0, 60},
  };
  for (const Case& c : kCases) {
    const Spectrum s = shiftedSpectrum(c.channels, c.fs, c.bin, c.ratio);
    EXPECT_EQ(s.peak, c.want) << c.bin << " x " << c.ratio;
    // A clean sine leaves next to nothing outside the window's main lobe.
    EXPECT_GT(s.peakShare, 0.999) << c.bin << " x " << c.ratio;
    // The input's RMS is 0.5 / sqrt(2). A steady sine keeps its level within 10 per
    // cent: exactly when it lands on a bin, about 1 dB lower when the scaled
    // frequency falls between two bins (41 x 0.5 = 20.5).
    const double inputRms = 0.5 / std::sqrt(2.0);
    // The input's RMS is about 0.354, so the output may differ by about 0.035.
    EXPECT_NEAR(s.rms, inputRms, 0.1 * inputRms) << c.bin << " x " << c.ratio;
  }
}

// Both channels are turned by the louder channel's phases, so identical channels
// stay identical bit for bit and a silent second channel changes nothing.
TEST(PitchShifter, ChannelsShareOnePhaseReference) {
  PitchShifter mono, stereo, silentRight;
  ASSERT_TRUE(mono.prepare(1, 8000));
  ASSERT_TRUE(stereo.prepare(2, 8000));
  ASSERT_TRUE(silentRight.prepare(2, 8000));
  for (PitchShifter* s : {&mono, &stereo, &silentRight}) s->configure(true, 1.37);
  for (std::uint32_t i = 0; i < 4000; ++i) {
    // Neither sine sits on a bin: 0.071 radians per frame is bin 0.071 x 512 / (2 pi), about 5.8,
    // so the energy spreads over several bins.
    const double x = 0.4 * std::sin(0.071 * i) + 0.2 * std::sin(0.23 * i + 1.0);
    const double both[2] = {x, x}, left[2] = {x, 0.0};
    double md[2], ms[2], sd[2], ss[2], ld[2], ls[2];
    // The mono shifter is given x on channel 1 too, yet its second output must stay 0.
    mono.frame(both, md, ms);
    stereo.frame(both, sd, ss);
    silentRight.frame(left, ld, ls);
    ASSERT_TRUE(sameBits(ss[0], ss[1])) << i;
    ASSERT_TRUE(sameBits(ms[0], ss[0])) << i;
    ASSERT_TRUE(sameBits(ls[0], ms[0])) << i;
    ASSERT_EQ(ls[1], 0.0) << i;
    ASSERT_EQ(ms[1], 0.0) << i;
  }
}

TEST(PitchShifter, SilenceStaysSilent) {
  PitchShifter shifter;
  ASSERT_TRUE(shifter.prepare(2, 8000));
  shifter.configure(true, 0.8);
  const double in[2] = {0.0, 0.0};
  double delayed[2], shifted[2];
  // 3000 frames at a hop of 64 run many hops on empty spectra. A NaN from a division by a zero
  // magnitude would fail the comparison as well as any noise.
  for (int i = 0; i < 3000; ++i) {
    shifter.frame(in, delayed, shifted);
    ASSERT_EQ(shifted[0], 0.0) << i;
    ASSERT_EQ(shifted[1], 0.0) << i;
  }
}

// Render-thread calls after preparation: frames with hops, a fade out, a switch,
// warm-up and fade in, an immediate change and a reset all run without the heap.
TEST(PitchShifter, FramesNeverAllocate) {
  // Without the hooks in place, a count of zero would prove nothing.
  ASSERT_TRUE(testing::AllocationCounter::hooksInstalled());
  HNPitchShifter* handle = HNPitchCreate();
  ASSERT_EQ(HNPitchPrepare(handle, 2, 44100), 1);
  const double in[2] = {0.2, -0.1};
  double delayed[2], shifted[2];
  // Made after create and prepare, which belong to set-up and may use the heap.
  testing::AllocationCounter counter;
  HNPitchConfigure(handle, 1, 1.5);
  for (int i = 0; i < 5000; ++i) HNPitchFrame(handle, in, delayed, shifted);
  HNPitchConfigure(handle, 0, 0.75);
  // The change takes 1102 frames of fade out, 2048 of warm-up and 1102 of fade in, 4252 in all, so
  // 6000 frames cover each stage.
  for (int i = 0; i < 6000; ++i) HNPitchFrame(handle, in, delayed, shifted);
  HNPitchReset(handle);
  // After the reset, ratio 0.75 is at full level, so this request fades out first; 1102 frames fit
  // in the 3000 below and leave the handle ready.
  HNPitchConfigure(handle, 0, 1.0);
  for (int i = 0; i < 3000; ++i) HNPitchFrame(handle, in, delayed, shifted);
  EXPECT_EQ(HNPitchReady(handle), 1u);
  // Read before the handle is destroyed, since releasing it may free memory.
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  HNPitchDestroy(handle);
}

}  // namespace
}  // namespace harmonova
