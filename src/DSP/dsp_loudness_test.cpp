// The loudness normaliser: K-weighted gated loudness in 0.4 s blocks, a target
// of -14 LUFS clamped to +-8 dB after 3 s of measuring, a 1 dB/s slew, and a
// 160 dB/s return to 0 dB when normalisation is turned off.
//
// A 1 kHz sine of amplitude A in both channels reads 20 log10(A) LUFS: the
// -0.691 dB constant cancels the K-weighting's gain at 1 kHz, and the two
// channels' mean squares A^2/2 add up to A^2.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DSP/dsp_core.h"
#include "testing/dsp_test_engine.h"

namespace harmonova::testing {
namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 480;  // 10 ms
constexpr std::uint32_t kBlocksPerSecond = 100;
constexpr std::uint32_t kBlocksToFirstTarget = 320;  // 8 loudness blocks of 0.4 s

// Feeds a steady stereo 1 kHz sine block by block, as a render callback would.
class Normaliser {
 public:
  explicit Normaliser(double amplitudeDb, std::uint32_t normalization = 1)
      : left_(sine(1000, std::pow(10.0, amplitudeDb / 20), kRate, 48 * 1000)) {
    settings_ = enabledDSPTestSettings();
    settings_.normalization = normalization;
    EXPECT_EQ(engine_.configure(settings_), 1u);
    EXPECT_EQ(engine_.prepare(2, kRate), 1u);
  }

  // Processes `blocks` blocks of 10 ms; returns the last block's left output.
  std::vector<float> run(std::uint32_t blocks) {
    std::vector<float> left(kBlock), right(kBlock);
    for (std::uint32_t b = 0; b < blocks; ++b) {
      for (std::uint32_t n = 0; n < kBlock; ++n) {
        left[n] = right[n] = left_[(position_ + n) % left_.size()];
      }
      position_ += kBlock;
      HNDSPProcess(engine_.get(), left.data(), right.data(), kBlock, 1);
    }
    return left;
  }

  void setNormalization(std::uint32_t on) {
    settings_.normalization = on;
    ++settings_.revision;
    EXPECT_EQ(engine_.configure(settings_), 1u);
  }

  HNDSPMetrics metrics() const { return engine_.metrics(); }

 private:
  DSPTestEngine engine_;
  DSPTestSettings settings_;
  std::vector<float> left_;  // one second: a whole number of periods
  std::size_t position_ = 0;
};

TEST(DSPLoudness, TargetComesAfterThreeSecondsAndIsClamped) {
  struct Case {
    double amplitudeDb;
    double target;
  };
  const Case cases[] = {{-20, 6}, {-30, 8} /* capped */, {0, -8} /* capped */, {-14, 0}};
  for (const Case& c : cases) {
    Normaliser normaliser(c.amplitudeDb);
    normaliser.run(kBlocksToFirstTarget - 1);
    HNDSPMetrics m = normaliser.metrics();
    EXPECT_EQ(m.normalizationMeasured, 0u) << c.amplitudeDb;
    EXPECT_EQ(m.normalizationTargetDb, 0.0f) << "no target before 3 s, " << c.amplitudeDb;
    // Seven blocks are held already: the loudness reads, but no target yet.
    EXPECT_NEAR(m.loudnessDb, c.amplitudeDb, 0.05) << c.amplitudeDb;

    normaliser.run(1);  // the eighth block completes at 3.2 s
    m = normaliser.metrics();
    EXPECT_EQ(m.normalizationMeasured, 1u) << c.amplitudeDb;
    EXPECT_EQ(m.normalizationFrames, kBlocksToFirstTarget * kBlock);
    EXPECT_NEAR(m.loudnessDb, c.amplitudeDb, 0.05) << c.amplitudeDb;
    EXPECT_NEAR(m.normalizationTargetDb, c.target, 0.05) << c.amplitudeDb;
  }
}

TEST(DSPLoudness, GainSlewsAtOneDecibelPerSecond) {
  Normaliser normaliser(-20);
  normaliser.run(kBlocksToFirstTarget);
  // The target is set in the last frame of the eighth block, which already
  // slews by one frame: 1/48000 dB.
  EXPECT_NEAR(normaliser.metrics().normalizationGainDb, 1.0 / kRate, 1e-6);
  normaliser.run(kBlocksPerSecond);
  EXPECT_NEAR(normaliser.metrics().normalizationGainDb, 1.0, 1e-3);
  normaliser.run(2 * kBlocksPerSecond);
  EXPECT_NEAR(normaliser.metrics().normalizationGainDb, 3.0, 1e-3);
  normaliser.run(4 * kBlocksPerSecond);  // the +6 dB target is reached and held
  const HNDSPMetrics m = normaliser.metrics();
  EXPECT_NEAR(m.normalizationGainDb, m.normalizationTargetDb, 1e-6);
  // The output is 6 dB louder than the input; the limiter stays out at 0.2.
  const std::vector<float> out = normaliser.run(1);
  EXPECT_NEAR(peakOf(out), 0.1 * std::pow(10.0, m.normalizationGainDb / 20), 1e-4);
}

TEST(DSPLoudness, TurningNormalisationOffReturnsAt160DecibelsPerSecond) {
  Normaliser normaliser(-30);
  normaliser.run(kBlocksToFirstTarget + 8 * kBlocksPerSecond + 10);
  ASSERT_NEAR(normaliser.metrics().normalizationGainDb, 8.0, 1e-6);

  normaliser.setNormalization(0);
  normaliser.run(1);  // 480 frames at 160 dB/s: 1.6 dB down
  EXPECT_NEAR(normaliser.metrics().normalizationGainDb, 8.0 - 1.6, 1e-6);
  EXPECT_EQ(normaliser.metrics().normalizationTargetDb, 0.0f);
  EXPECT_EQ(normaliser.metrics().normalizationMeasured, 1u);
  normaliser.run(3);
  EXPECT_NEAR(normaliser.metrics().normalizationGainDb, 8.0 - 6.4, 1e-6);
  // 0 dB is reached in the fifth block, then the measurement is cleared.
  normaliser.run(2);
  const HNDSPMetrics m = normaliser.metrics();
  EXPECT_EQ(m.normalizationGainDb, 0.0f);
  EXPECT_EQ(m.normalizationMeasured, 0u);
  EXPECT_EQ(m.normalizationFrames, 0u);
  EXPECT_EQ(m.loudnessDb, -120.0f);

  // On again: a new measurement from scratch.
  normaliser.setNormalization(1);
  normaliser.run(kBlocksToFirstTarget - 1);
  EXPECT_EQ(normaliser.metrics().normalizationMeasured, 0u);
  normaliser.run(1);
  EXPECT_NEAR(normaliser.metrics().normalizationTargetDb, 8.0, 0.05);
}

TEST(DSPLoudness, SilenceIsNeverMeasured) {
  Normaliser normaliser(-1000);  // amplitude 1e-50: every sample is 0, digital silence
  normaliser.run(5 * kBlocksPerSecond);
  const HNDSPMetrics m = normaliser.metrics();
  EXPECT_EQ(m.loudnessDb, -120.0f);
  EXPECT_EQ(m.normalizationMeasured, 0u);
  EXPECT_EQ(m.normalizationTargetDb, 0.0f);
  EXPECT_EQ(m.normalizationFrames, 5 * kBlocksPerSecond * kBlock);
}

TEST(DSPLoudness, NothingIsMeasuredWithNormalisationOff) {
  Normaliser normaliser(-20, 0);
  normaliser.run(5 * kBlocksPerSecond);
  const HNDSPMetrics m = normaliser.metrics();
  EXPECT_EQ(m.loudnessDb, -120.0f);
  EXPECT_EQ(m.normalizationFrames, 0u);
  EXPECT_EQ(m.normalizationGainDb, 0.0f);
}

}  // namespace
}  // namespace harmonova::testing
