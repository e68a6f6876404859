// The engine's handle, settings exchange, preparation, lifecycle and the
// untouched-audio paths (bypass and rejected calls).
#include "DSP/dsp_core.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "testing/allocation_counter.h"
#include "testing/dsp_test_engine.h"

namespace harmonova::testing {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN equals an identical NaN.
// The size check comes first so that memcmp stays inside both buffers.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Finite values of every kind, including ones far outside the -3 dBFS ceiling
// and the 0.98 clip, a subnormal and negative zero.
std::vector<float> awkwardSignal(std::size_t frames, float scale) {
  // The largest entry, 1e30, stays finite at the scales used below: times -2 it is -2e30, well
  // inside the range of a 32-bit float.
  const float values[] = {0.0f, -0.0f,  0.25f, -0.5f,  0.999f, 1.0f,    -1.0f,
                          3.0f, -40.0f, 1e30f, 1e-42f, 0.7f,   -0.123f, 0.98f};
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The offset cycles every 7 frames and the table every 14, so the whole signal repeats every
    // 14 frames. At scale 1, frame 7 is exactly 3.0 and frame 8 is -40 + 0.001 = -39.999.
    out[i] = values[i % std::size(values)] * scale + static_cast<float>(i % 7) * 1e-3f;
  }
  return out;
}

TEST(DSPEngine, FreshEngineReportsItsInitialMetrics) {
  DSPTestEngine engine;
  // Reading metrics through a null handle would give zeros instead of a crash, so the test stops
  // here to keep a failed creation from looking like wrong initial values.
  ASSERT_NE(engine.get(), nullptr);
  const HNDSPMetrics m = engine.metrics();
  EXPECT_EQ(m.requestedRevision, 1u);
  EXPECT_EQ(m.pitchRatio, 1.0f);
  EXPECT_EQ(m.loudnessDb, -120.0f);
  EXPECT_EQ(m.peakDb, -120.0f);
  EXPECT_EQ(m.prepared, 0u);
  EXPECT_EQ(m.unavailableReason, 0u);
  EXPECT_EQ(m.processedFrames, 0u);
  // Revision 1 is requested from the start, but none is applied until a block has been processed.
  EXPECT_EQ(m.appliedRevision, 0u);
  EXPECT_EQ(m.sampleRate, 0u);
  EXPECT_EQ(m.energyWindowFrames, 0u);
  EXPECT_EQ(m.pitchLatencyFrames, 0u);
}

TEST(DSPEngine, NullHandleDoesNothing) {
  // All the other arguments in these calls are acceptable, so a result of 0 can only come from the
  // null handle.
  const float gains[5] = {};
  float sample = 0.5f;
  HNDSPRetain(nullptr);
  HNDSPRelease(nullptr);
  EXPECT_EQ(HNDSPConfigurePitch(nullptr, 0, gains, 5, 0, 0, 0, 0, 1, 2), 0u);
  EXPECT_EQ(HNDSPPrepare(nullptr, 2, 512, 44100), 0u);
  HNDSPUnavailable(nullptr, 1);
  HNDSPUnprepare(nullptr);
  HNDSPReset(nullptr);
  EXPECT_EQ(HNDSPUsePitchLookahead(nullptr), 0u);
  HNDSPBeginOutputTimeline(nullptr);
  // One frame at stride 1 with non-null channels is a well-formed request, so the unchanged 0.5
  // below shows that the null handle alone stops it.
  HNDSPProcess(nullptr, &sample, &sample, 1, 1);
  EXPECT_EQ(sample, 0.5f);
  const HNDSPMetrics m = HNDSPReadMetrics(nullptr);
  EXPECT_EQ(m.requestedRevision, 0u);
  // A live engine without a measurement reports -120, so 0 identifies the zeroed record of the
  // null path.
  EXPECT_EQ(m.loudnessDb, 0.0f);
  const HNDSPEnergyWindow w = HNDSPReadEnergyWindow(nullptr, 0);
  EXPECT_EQ(w.frames, 0u);
}

// The reference count runs 1, 2, 1 and finally 0, and the engine is used while it stands at 1
// again.
TEST(DSPEngine, RetainedEngineOutlivesTheFirstRelease) {
  HNDSPEngine* engine = HNDSPCreate();
  ASSERT_NE(engine, nullptr);
  HNDSPRetain(engine);
  HNDSPRelease(engine);
  // Still alive: AddressSanitizer would report a use after free here otherwise.
  EXPECT_EQ(HNDSPPrepare(engine, 2, 512, 48000), 1u);
  // Reading the rate back shows that the preparation reached a working engine and did not merely
  // return.
  EXPECT_EQ(HNDSPReadMetrics(engine).sampleRate, 48000u);
  // This drops the last reference and frees the engine, so the pointer must not be used after it.
  HNDSPRelease(engine);
}

TEST(DSPSettings, RangesAreCheckedAsThirtyTwoBitFloats) {
  // The gain count sits beside the settings because it is a separate argument of the call, and two
  // rows vary it alone.
  struct Case {
    const char* what;
    DSPTestSettings settings;
    std::size_t gainCount;
    bool accepted;
  };
  // Builds a settings set that differs from the defaults in one respect. Revision 7 is set before
  // the change runs, so the "revision 0" row can overwrite it, and an accepted set stands apart
  // from the initial revision 1.
  const auto with = [](auto change) {
    DSPTestSettings s;
    s.revision = 7;
    change(s);
    return s;
  };
  // The nearest float to 0.8 is about 0.800000012, so a comparison with a 64-bit 0.8 would refuse
  // the documented maximum. The next float, about 0.800000072, is the first that must be refused.
  const float justAbove08 = std::nextafter(0.8f, 1.0f);
  // Negative zero compares equal to zero and so passes the lower bound, while -1e-45f, the
  // negative float closest to zero, does not. NaN fails every ordered comparison, so a check
  // written as "below the minimum or above the maximum" would let it through; the NaN rows guard
  // against that form.
  const Case cases[] = {
      {"neutral", with([](DSPTestSettings&) {}), 5, true},
      {"gain +12", with([](DSPTestSettings& s) { s.gains[0] = 12.0f; }), 5, true},
      {"gain -12", with([](DSPTestSettings& s) { s.gains[4] = -12.0f; }), 5, true},
      {"preamp 0", with([](DSPTestSettings& s) { s.preampDb = 0.0f; }), 5, true},
      {"preamp -12", with([](DSPTestSettings& s) { s.preampDb = -12.0f; }), 5, true},
      {"reverb 0.8 (0.8f)", with([](DSPTestSettings& s) { s.reverb = 0.8f; }), 5, true},
      {"echo 0.8 (0.8f)", with([](DSPTestSettings& s) { s.echo = 0.8f; }), 5, true},
      {"reverb -0", with([](DSPTestSettings& s) { s.reverb = -0.0f; }), 5, true},
      {"echo -0", with([](DSPTestSettings& s) { s.echo = -0.0f; }), 5, true},
      {"pitch 0.5", with([](DSPTestSettings& s) { s.pitch = 0.5f; }), 5, true},
      {"pitch 2.0", with([](DSPTestSettings& s) { s.pitch = 2.0f; }), 5, true},
      {"flags on", with([](DSPTestSettings& s) { s.enabled = 1, s.normalization = 1; }), 5, true},
      // Each row below has one flaw.
      {"gain 12.0001", with([](DSPTestSettings& s) { s.gains[2] = 12.0001f; }), 5, false},
      {"gain -12.0001", with([](DSPTestSettings& s) { s.gains[1] = -12.0001f; }), 5, false},
      {"gain NaN", with([](DSPTestSettings& s) { s.gains[3] = kNaN; }), 5, false},
      {"gain infinite", with([](DSPTestSettings& s) { s.gains[0] = -kInf; }), 5, false},
      {"preamp positive", with([](DSPTestSettings& s) { s.preampDb = 0.001f; }), 5, false},
      {"preamp below -12", with([](DSPTestSettings& s) { s.preampDb = -12.001f; }), 5, false},
      {"preamp NaN", with([](DSPTestSettings& s) { s.preampDb = kNaN; }), 5, false},
      {"reverb 0.8001", with([](DSPTestSettings& s) { s.reverb = 0.8001f; }), 5, false},
      {"reverb one ulp above 0.8f", with([&](DSPTestSettings& s) { s.reverb = justAbove08; }), 5,
       false},
      {"reverb -1e-45", with([](DSPTestSettings& s) { s.reverb = -1e-45f; }), 5, false},
      {"reverb infinite", with([](DSPTestSettings& s) { s.reverb = kInf; }), 5, false},
      {"echo 0.8001", with([](DSPTestSettings& s) { s.echo = 0.8001f; }), 5, false},
      {"echo negative", with([](DSPTestSettings& s) { s.echo = -0.1f; }), 5, false},
      {"echo NaN", with([](DSPTestSettings& s) { s.echo = kNaN; }), 5, false},
      {"pitch 0.4999", with([](DSPTestSettings& s) { s.pitch = 0.4999f; }), 5, false},
      {"pitch 2.0001", with([](DSPTestSettings& s) { s.pitch = 2.0001f; }), 5, false},
      {"pitch NaN", with([](DSPTestSettings& s) { s.pitch = kNaN; }), 5, false},
      {"enabled 2", with([](DSPTestSettings& s) { s.enabled = 2; }), 5, false},
      {"normalization 2", with([](DSPTestSettings& s) { s.normalization = 2; }), 5, false},
      {"revision 0", with([](DSPTestSettings& s) { s.revision = 0; }), 5, false},
      {"4 gains", with([](DSPTestSettings&) {}), 4, false},
      {"6 gains", with([](DSPTestSettings&) {}), 6, false},
  };
  for (const Case& c : cases) {
    // Each row gets a new engine, as the expected state after a refusal is the initial request and
    // not that of the row before.
    DSPTestEngine engine;
    const DSPTestSettings& s = c.settings;
    // Six elements give the "6 gains" row real memory to point at. The extra gain of 0 is itself
    // in range, which leaves the count as the only reason to refuse.
    const float gains[6] = {s.gains[0], s.gains[1], s.gains[2], s.gains[3], s.gains[4], 0.0f};
    const std::uint32_t result =
        HNDSPConfigurePitch(engine.get(), s.enabled, gains, c.gainCount, s.preampDb, s.reverb,
                            s.echo, s.normalization, s.pitch, s.revision);
    EXPECT_EQ(result, c.accepted ? 1u : 0u) << c.what;
    // A refused set leaves the previous request (revision 1, pitch 1) in place.
    const HNDSPMetrics m = engine.metrics();
    EXPECT_EQ(m.requestedRevision, c.accepted ? 7u : 1u) << c.what;
    // Refused rows expect 1.0f, so the NaN pitch is never an expected value; a comparison with NaN
    // would fail whatever the engine did.
    EXPECT_EQ(m.pitchRatio, c.accepted ? s.pitch : 1.0f) << c.what;
  }
  DSPTestEngine engine;
  // The table always passes an array, so the null pointer needs its own call. The count stays 5 to
  // leave the pointer as the single flaw.
  EXPECT_EQ(HNDSPConfigurePitch(engine.get(), 0, nullptr, 5, 0, 0, 0, 0, 1, 2), 0u) << "null gains";
}

TEST(DSPPrepare, RejectsFormatsOutsideTheSupportedRange) {
  struct Case {
    const char* what;
    std::uint32_t channels;
    std::uint32_t maxFrames;
    double rate;
    bool accepted;
  };
  // The accepted rows sit on the limits: 8000 Hz with a block of 1 frame, and 384000 Hz with 65536
  // frames. The rejected rows step just past them, or use a rate that is not finite.
  const Case cases[] = {
      {"stereo 44100", 2, 4096, 44100, true},
      {"mono 8000", 1, 1, 8000, true},
      {"384000", 2, 65536, 384000, true},
      // Each row below has one flaw.
      {"7999.9 Hz", 2, 512, 7999.9, false},
      {"384000.1 Hz", 2, 512, 384000.1, false},
      {"NaN rate", 2, 512, std::nan(""), false},
      {"infinite rate", 2, 512, std::numeric_limits<double>::infinity(), false},
      {"3 channels", 3, 512, 48000, false},
      {"0 channels", 0, 512, 48000, false},
      {"0 frames", 2, 0, 48000, false},
      {"65537 frames", 2, 65537, 48000, false},
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    EXPECT_EQ(HNDSPPrepare(engine.get(), c.channels, c.maxFrames, c.rate), c.accepted ? 1u : 0u)
        << c.what;
    const HNDSPMetrics m = engine.metrics();
    EXPECT_EQ(m.prepared, c.accepted ? 1u : 0u) << c.what;
    // Reason 1 tells a rejected format from a failed allocation, which would report 2 with the
    // same return value of 0.
    EXPECT_EQ(m.unavailableReason, c.accepted ? 0u : 1u) << c.what;
  }
}

TEST(DSPPrepare, PublishesTheFormat) {
  struct Case {
    double rate;
    std::uint32_t channels;
    std::uint32_t sampleRate;
    std::uint32_t windowFrames;
    std::uint32_t latency;
    std::uint32_t bandMask;
  };
  // A window is a hundredth of the rate, rounded: 22050 Hz gives 220.5 and so 221 frames, and
  // 44100.4 Hz gives 441. Mask 31 has all five band bits set; 15 lacks bit 4, the 14000 Hz band.
  // At 8000 Hz the 3600 Hz band still fits below 3920, so bit 3 stays set.
  const Case cases[] = {
      {44100, 2, 44100, 441, 2048, 31},   {48000, 1, 48000, 480, 2048, 31},
      {8000, 2, 8000, 80, 512, 15},        // 14000 Hz lies above 0.49 x 8000 = 3920
      {22050, 2, 22050, 221, 1024, 15},    // 14000 Hz lies above 0.49 x 22050 = 10804.5
      {32000, 2, 32000, 320, 2048, 31},    // 14000 < 15680: all five bands
      {44100.4, 2, 44100, 441, 2048, 31},  // rounded to the nearest whole number
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    ASSERT_EQ(engine.prepare(c.channels, c.rate), 1u) << c.rate;
    const HNDSPMetrics m = engine.metrics();
    EXPECT_EQ(m.prepared, 1u);
    EXPECT_EQ(m.sampleRate, c.sampleRate) << c.rate;
    EXPECT_EQ(m.channels, c.channels) << c.rate;
    EXPECT_EQ(m.energyWindowFrames, c.windowFrames) << c.rate;
    EXPECT_EQ(m.pitchLatencyFrames, c.latency) << c.rate;
    EXPECT_EQ(m.activeBandMask, c.bandMask) << c.rate;
    // Preparing takes over the requested settings, but a revision counts as applied only after a
    // block has run.
    EXPECT_EQ(m.appliedRevision, 0u) << c.rate;
  }
}

TEST(DSPPrepare, GainOnABandAboveTheRateIsUnsupportedButStaysPrepared) {
  struct Case {
    float band4Gain;
    std::uint32_t reason;
  };
  // Either sign of gain on the 14000 Hz band is unsupported at 22050 Hz. A gain of a millionth of
  // a dB is treated as zero, so rounding residue does not switch the effects off.
  const Case cases[] = {{0.5f, 3}, {-0.5f, 3}, {0.000001f, 0}, {0.0f, 0}};
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.gains[4] = c.band4Gain;
    s.preampDb = -6;  // audible if the mix were not held at 0
    // Configuring before preparing lets the preparation see the gain and start with these settings
    // in full, without a ramp that would blur the comparison below.
    ASSERT_EQ(engine.configure(s), 1u);
    ASSERT_EQ(engine.prepare(2, 22050), 1u);
    EXPECT_EQ(engine.metrics().unavailableReason, c.reason) << c.band4Gain;
    EXPECT_EQ(engine.metrics().prepared, 1u);
    // Reason 3 holds the effects mix at 0: the signal passes unchanged.
    std::vector<float> left = sine(440, 0.3, 22050, 2048), right = left;
    const std::vector<float> original = left;
    engine.process(left, &right);
    // The check works in both directions: with reason 3 the samples must be identical, and with
    // reason 0 the -6 dB preamp, a factor of about 0.501, must have changed them.
    EXPECT_EQ(sameBits(left, original), c.reason == 3) << c.band4Gain;
  }
}

TEST(DSPLifecycle, UnavailableUnprepareAndRepreparation) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(2, 48000), 1u);
  HNDSPUnavailable(engine.get(), 0);  // 0 is taken as 1
  EXPECT_EQ(engine.metrics().prepared, 0u);
  EXPECT_EQ(engine.metrics().unavailableReason, 1u);
  // A second call replaces the earlier reason even though the engine is already unprepared.
  HNDSPUnavailable(engine.get(), 2);
  EXPECT_EQ(engine.metrics().unavailableReason, 2u);

  // Preparing again recovers directly from the unavailable state, with no unprepare in between,
  // and clears the reason.
  ASSERT_EQ(engine.prepare(2, 44100), 1u);
  EXPECT_EQ(engine.metrics().unavailableReason, 0u);
  HNDSPUnprepare(engine.get());
  const HNDSPMetrics m = engine.metrics();
  EXPECT_EQ(m.prepared, 0u);
  EXPECT_EQ(m.unavailableReason, 0u);  // unchanged
  EXPECT_EQ(m.sampleRate, 44100u);     // format values stay
  EXPECT_EQ(m.channels, 2u);
  EXPECT_EQ(m.pitchReady, 0u);
  // The latency is reported only while prepared, so the result is 0 here and not the 2048 of a
  // prepared engine at this rate.
  EXPECT_EQ(HNDSPUsePitchLookahead(engine.get()), 0u);
}

// Calls the engine must ignore. Each is made with effects that would change
// every sample (preamp -6 dB), so any processing would show.
TEST(DSPProcess, RejectedCallsLeaveTheAudioUntouched) {
  // A row describes one call. The null flags affect just the pointers handed over, so both buffers
  // still exist for the comparison afterwards.
  struct Case {
    const char* what;
    std::uint32_t channels;
    bool prepared;
    bool nullLeft;
    bool nullRight;
    std::uint32_t frames;
    std::uint32_t stride;
  };
  const Case cases[] = {
      {"unprepared", 2, false, false, false, 256, 1},
      {"null channel 0", 2, true, true, false, 256, 1},
      {"stereo without channel 1", 2, true, false, true, 256, 1},
      {"0 frames", 2, true, false, false, 0, 1},
      {"stride 0", 2, true, false, false, 256, 0},
      {"stride 3", 2, true, false, false, 256, 3},
      {"above maxFrames", 2, true, false, false, 513, 1},
      {"mono above maxFrames", 1, true, false, false, 1000, 1},
  };
  for (const Case& c : cases) {
    DSPTestEngine engine;
    DSPTestSettings s = enabledDSPTestSettings();
    s.preampDb = -6;
    ASSERT_EQ(engine.configure(s), 1u);
    if (c.prepared) {
      // The block limit is 512, which makes the row with 513 frames exactly one too long.
      ASSERT_EQ(engine.prepare(c.channels, 44100, 512), 1u);
    }
    // With 4096 samples, even a wrongly accepted call stays inside the buffers: 1000 frames at
    // stride 1, or 256 frames at stride 3, whose last index is 765. A failure then shows as
    // changed audio, not as a memory error.
    std::vector<float> left = sine(441, 0.5, 44100, 4096), right = left;
    const std::vector<float> original = left;
    HNDSPProcess(engine.get(), c.nullLeft ? nullptr : left.data(),
                 c.nullRight ? nullptr : right.data(), c.frames, c.stride);
    EXPECT_TRUE(sameBits(left, original)) << c.what;
    EXPECT_TRUE(sameBits(right, original)) << c.what;
    // An ignored call must not advance the frame count either, or the timeline would drift from
    // the audio.
    EXPECT_EQ(engine.metrics().processedFrames, 0u) << c.what;
  }
}

// The counterpart of the "above maxFrames" rows: a block of exactly the prepared size is still
// processed.
TEST(DSPProcess, MaxFramesIsAccepted) {
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  s.preampDb = -6;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100, 512), 1u);
  std::vector<float> left(512, 0.5f), right(512, 0.5f);
  HNDSPProcess(engine.get(), left.data(), right.data(), 512, 1);
  // The very first sample already has the full preamp, because preparation applies settings
  // without a ramp: 0.5 x 0.50119 = 0.25059. The tolerance covers the rounding to a 32-bit float.
  EXPECT_NEAR(left[0], 0.5 * std::pow(10.0, -6.0 / 20), 1e-7);
  EXPECT_EQ(engine.metrics().processedFrames, 512u);
}

// No settings are sent, so the engine runs on its initial request: effects off and pitch 1.
TEST(DSPProcess, BypassIsBitExactAndReplacesNonFiniteSamples) {
  for (std::uint32_t channels : {1u, 2u}) {
    DSPTestEngine engine;
    ASSERT_EQ(engine.prepare(channels, 44100), 1u);
    std::vector<float> left = awkwardSignal(10000, 1.0f), right = awkwardSignal(10000, -2.0f);
    // Non-finite samples are planted at separate positions, so each replacement can be told apart
    // and its neighbours checked for damage.
    left[17] = kNaN;
    left[18] = kInf;
    right[19] = -kInf;
    std::vector<float> expectedLeft = left, expectedRight = right;
    // The replacement must be positive zero, since sameBits would reject -0.0.
    expectedLeft[17] = 0.0f;
    expectedLeft[18] = 0.0f;
    // In mono the infinity in the right buffer has to survive, which shows that the engine did not
    // write to that channel.
    if (channels == 2) expectedRight[19] = 0.0f;
    engine.process(left, &right, 500);
    EXPECT_TRUE(sameBits(left, expectedLeft)) << channels;
    // A mono engine ignores channel 1 altogether.
    EXPECT_TRUE(sameBits(right, expectedRight)) << channels;
    const HNDSPMetrics m = engine.metrics();
    EXPECT_EQ(m.processedFrames, 10000u);
    EXPECT_EQ(m.limiterReductionDb, 0.0f);  // the limiter did not act
    // At ratio 1 there is nothing to warm up, so the initial revision 1 counts as applied and the
    // shifter as ready.
    EXPECT_EQ(m.appliedRevision, 1u);
    EXPECT_EQ(m.pitchReady, 1u);
  }
}

TEST(DSPProcess, NeutralEffectsPassQuietSignalsUnchanged) {
  // EQ identity, preamp 1, no reverb or echo, full mix: o = s + (s - s) x 1 = s,
  // and a signal under the -3 dBFS ceiling leaves the limiter at gain 1.
  DSPTestEngine engine;
  ASSERT_EQ(engine.configure(enabledDSPTestSettings()), 1u);
  ASSERT_EQ(engine.prepare(2, 48000), 1u);
  // The peaks of 0.7 and 0.5 stay below the -3 dBFS ceiling of about 0.708. A slightly louder sine
  // would bring the limiter in and change the samples.
  std::vector<float> left = sine(1000, 0.7, 48000, 20000), right = sine(300, -0.5, 48000, 20000);
  const std::vector<float> originalLeft = left, originalRight = right;
  engine.process(left, &right);
  // Equal values; a negative zero may come back positive from the filters' sums.
  EXPECT_EQ(left, originalLeft);
  EXPECT_EQ(right, originalRight);
}

TEST(DSPProcess, NonFiniteSamplesBecomeZeroWithEffectsOn) {
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  // Effects with memory are switched on deliberately: a NaN or infinity let into a delay line or
  // filter state would come out again in later frames.
  s.reverb = 0.5f;
  s.echo = 0.5f;
  s.gains[2] = 6;
  s.normalization = 1;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100), 1u);
  // One second of signal is longer than the echo delay of 12348 frames at this rate, so anything
  // stored in the echo line has time to return.
  std::vector<float> left(44100, kNaN), right(44100, kInf);
  // Mixed signs matter because adding infinities of opposite sign gives NaN, a second way for bad
  // values to arise inside the effects.
  for (std::size_t i = 0; i < left.size(); i += 3) right[i] = -kInf;
  engine.process(left, &right);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The fatal form stops at the first bad frame instead of reporting tens of thousands.
    ASSERT_EQ(left[i], 0.0f) << i;
    ASSERT_EQ(right[i], 0.0f) << i;
  }
}

TEST(DSPProcess, InterleavedAndPlanarBuffersGiveTheSameResult) {
  DSPTestSettings s = enabledDSPTestSettings();
  s.reverb = 0.4f;
  s.echo = 0.3f;
  s.gains[0] = 4;
  s.gains[3] = -5;
  // Different frequencies and levels in the two channels make a swap or a mix-up between them
  // visible.
  const std::vector<float> left = sine(441, 0.9, 44100, 8192), right = sine(613, 0.6, 44100, 8192);

  DSPTestEngine planar;
  ASSERT_EQ(planar.configure(s), 1u);
  ASSERT_EQ(planar.prepare(2, 44100), 1u);
  std::vector<float> l = left, r = right;
  // Both engines get blocks of 256 frames, so their block boundaries fall on the same frames and
  // the memory layout is the only difference.
  planar.process(l, &r, 256);

  DSPTestEngine interleaved;
  ASSERT_EQ(interleaved.configure(s), 1u);
  ASSERT_EQ(interleaved.prepare(2, 44100), 1u);
  std::vector<float> both(2 * left.size());
  for (std::size_t i = 0; i < left.size(); ++i) both[2 * i] = left[i], both[2 * i + 1] = right[i];
  for (std::size_t at = 0; at < left.size(); at += 256) {
    // Frame "at" begins at element 2 x at: the second block, at = 256, starts at element 512 for
    // channel 0 and 513 for channel 1. The 8192 frames divide into 32 whole blocks, so no tail is
    // left over.
    HNDSPProcess(interleaved.get(), both.data() + 2 * at, both.data() + 2 * at + 1, 256, 2);
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Exact equality is right here, since the same arithmetic runs on the same values and only the
    // addressing differs.
    ASSERT_EQ(both[2 * i], l[i]) << i;
    ASSERT_EQ(both[2 * i + 1], r[i]) << i;
  }
}

TEST(DSPProcess, NeverAllocatesWithEveryEffectAndThePitchOn) {
  // Without its hooks the counter would stay at zero and the test would pass without having
  // measured anything.
  ASSERT_TRUE(testing::AllocationCounter::hooksInstalled());
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  s.gains[0] = 6;
  s.gains[4] = -6;
  s.preampDb = -2;
  s.reverb = 0.6f;
  s.echo = 0.5f;
  s.normalization = 1;
  s.pitch = 1.5f;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(2, 44100, 1024), 1u);
  std::vector<float> left = sine(440, 0.8, 44100, 1024), right = sine(660, 0.8, 44100, 1024);
  // Counting begins after the engine is prepared and the buffers exist, as those steps may
  // allocate. Everything below, including the settings change and the metrics reads, must not.
  testing::AllocationCounter counter;
  for (int block = 0; block < 100; ++block) {
    if (block == 50) {
      // A settings change mid-stream: applied at the next block, with a ramp
      // and a pitch fade.
      s.revision = 2;
      s.pitch = 0.75f;
      s.echo = 0.2f;
      ASSERT_EQ(engine.configure(s), 1u);
    }
    // The same buffers are reused in place, so each block takes the previous output as its input.
    // Only the allocation counts matter here, not the sound.
    HNDSPProcess(engine.get(), left.data(), right.data(), 1024, 1);
    (void)HNDSPReadMetrics(engine.get());
  }
  // The count is read before the timeline restarts, because beginning a new timeline sets the
  // counters back to zero.
  const std::uint64_t shifted = engine.metrics().pitchProcessedFrames;
  HNDSPReset(engine.get());
  HNDSPBeginOutputTimeline(engine.get());
  HNDSPProcess(engine.get(), left.data(), right.data(), 1024, 1);
  EXPECT_EQ(counter.allocations(), 0u);
  // Frees are checked separately: releasing a buffer made during preparation would not show up as
  // an allocation.
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_GT(shifted, 0u);  // the shifter really ran
}

TEST(DSPLookahead, EveryFrameGoesThroughTheShifterWithTheTimelineOff) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(1, 44100), 1u);
  EXPECT_EQ(HNDSPUsePitchLookahead(engine.get()), 2048u);
  // The signal is three times the latency long, which leaves room for the silent start and for
  // 4096 delayed frames after it.
  std::vector<float> signal = sine(441, 0.5, 44100, 6144);
  const std::vector<float> original = signal;
  engine.process(signal, nullptr);
  // Ratio 1 in lookahead mode: the input delayed by exactly the latency.
  for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(signal[i], 0.0f) << i;
  // Output frame 2048 is input frame 0, and the last, 6143, is input frame 4095. The final 2048
  // input frames are still held in the shifter.
  for (std::size_t i = 2048; i < signal.size(); ++i) ASSERT_EQ(signal[i], original[i - 2048]) << i;
  EXPECT_EQ(engine.metrics().processedFrames, 0u);  // the timeline is off
  EXPECT_EQ(engine.metrics().appliedRevision, 0u);

  // Beginning the timeline does not end the lookahead; it only lets the blocks that follow be
  // counted and published.
  HNDSPBeginOutputTimeline(engine.get());
  engine.process(signal, nullptr);
  const HNDSPMetrics m = engine.metrics();
  EXPECT_EQ(m.processedFrames, 6144u);
  EXPECT_EQ(m.appliedRevision, 1u);
  EXPECT_EQ(m.energyWindowFrames, 441u);
  // A full window in mono holds 441 samples. A stereo engine would count 882, one for each channel
  // of each frame.
  EXPECT_EQ(HNDSPReadEnergyWindow(engine.get(), 0).frames, 441u);
}

TEST(DSPPitchMetrics, NewRevisionIsAppliedOnlyOnceTheShifterIsReady) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(2, 44100, 512), 1u);
  std::vector<float> left = sine(441, 0.5, 44100, 512), right = left;
  // The buffers are processed in place again and again, so the signal degrades from block to
  // block. This test looks only at the counters.
  const auto block = [&] { HNDSPProcess(engine.get(), left.data(), right.data(), 512, 1); };
  block();
  EXPECT_EQ(engine.metrics().appliedRevision, 1u);

  DSPTestSettings s;
  s.pitch = 1.5f;
  s.revision = 2;
  ASSERT_EQ(engine.configure(s), 1u);
  EXPECT_EQ(engine.metrics().pitchRatio, 1.5f);  // the request shows at once
  // From ratio 1 the shifter switches at once, warms up for N = 2048 frames and
  // fades in over 1102: not ready within the first six blocks (3072 frames).
  for (int b = 0; b < 6; ++b) block();
  // Warm-up and fade take 2048 + 1102 = 3150 frames, and six blocks give 3072, 78 too few. The old
  // revision therefore still counts as the audible one.
  HNDSPMetrics m = engine.metrics();
  EXPECT_EQ(m.appliedRevision, 1u);
  EXPECT_EQ(m.pitchReady, 0u);
  EXPECT_EQ(m.pitchProcessedFrames, 0u);
  // The seventh block passes frame 3150. Running to the tenth leaves a margin and lets some fully
  // shifted frames accumulate.
  for (int b = 0; b < 4; ++b) block();
  m = engine.metrics();
  EXPECT_EQ(m.appliedRevision, 2u);
  EXPECT_EQ(m.pitchReady, 1u);
  EXPECT_GT(m.pitchProcessedFrames, 0u);
  // Every further block at ratio 1.5 counts whole.
  block();
  EXPECT_EQ(engine.metrics().pitchProcessedFrames, m.pitchProcessedFrames + 512);
  // One block at ratio 1, then 6, 4 and 1 more make 12 blocks or 6144 frames. Processed frames
  // count throughout, including the warm-up, unlike the shifted ones.
  EXPECT_EQ(engine.metrics().processedFrames, 12u * 512);
}

TEST(DSPLookahead, ResetKeepsTheTimelineOffUntilItBegins) {
  DSPTestEngine engine;
  ASSERT_EQ(engine.prepare(2, 48000, 512), 1u);
  ASSERT_EQ(HNDSPUsePitchLookahead(engine.get()), 2048u);
  std::vector<float> left(512, 0.25f), right = left;
  // The timeline is started at once, without waiting for the latency to pass, so this first block
  // counts all 512 frames.
  HNDSPBeginOutputTimeline(engine.get());
  HNDSPProcess(engine.get(), left.data(), right.data(), 512, 1);
  EXPECT_EQ(engine.metrics().processedFrames, 512u);
  // In lookahead mode a reset also switches publishing off. Without lookahead the count carries on
  // after a reset, as the last test shows.
  HNDSPReset(engine.get());  // a discontinuity: the stream primes again
  HNDSPProcess(engine.get(), left.data(), right.data(), 512, 1);
  EXPECT_EQ(engine.metrics().processedFrames, 512u);  // kept, and not advanced
  HNDSPBeginOutputTimeline(engine.get());
  // The counter drops to zero when the timeline begins, before any block has run, so the next
  // block brings it to 512 and not 1024.
  EXPECT_EQ(engine.metrics().processedFrames, 0u);
  HNDSPProcess(engine.get(), left.data(), right.data(), 512, 1);
  EXPECT_EQ(engine.metrics().processedFrames, 512u);
}

TEST(DSPLifecycle, ResetClearsHistoryButKeepsTheFrameCount) {
  DSPTestEngine engine;
  DSPTestSettings s = enabledDSPTestSettings();
  s.echo = 0.5f;
  ASSERT_EQ(engine.configure(s), 1u);
  ASSERT_EQ(engine.prepare(1, 44100), 1u);
  std::vector<float> signal(4096, 0.0f);
  // A single impulse makes leftover history easy to see: any later sample that is not zero must
  // come from it.
  signal[0] = 0.5f;
  engine.process(signal, nullptr);
  HNDSPReset(engine.get());
  const HNDSPMetrics afterReset = engine.metrics();
  EXPECT_EQ(afterReset.processedFrames, 4096u);
  // The settings themselves survive the reset, but they count as applied again only after the next
  // block.
  EXPECT_EQ(afterReset.appliedRevision, 0u);
  EXPECT_EQ(afterReset.peakDb, -120.0f);
  // The echo of the impulse (due 12348 frames later) was cleared with the line.
  std::vector<float> silence(16384, 0.0f);
  engine.process(silence, nullptr);
  // Without the reset the echo would fall at frame 12348 - 4096 = 8252 of this silence, well
  // inside its 16384 frames. Exact zero is expected, as cleared lines fed with zeros have nothing
  // to return.
  EXPECT_EQ(peakOf(silence), 0.0);
  // The total of 20480 spans the reset, which shows that the count continued and did not restart.
  EXPECT_EQ(engine.metrics().processedFrames, 4096u + 16384u);
  EXPECT_EQ(engine.metrics().appliedRevision, 1u);
}

}  // namespace
}  // namespace harmonova::testing
