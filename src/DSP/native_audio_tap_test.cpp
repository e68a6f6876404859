/*
 * Drives an audio tap from the platform's side and checks what it delivers against the track it
 * was fed. A fake factory hands out the tap, and its driver plays the platform: it prepares a
 * format, asks for cycles of frames, supplies the source audio and can inject faults. With the
 * engine left neutral the output must equal the track's bytes, so a lost, shifted or doubled frame
 * shows up. Whether the tap is processing or has given up is read from the metrics of the engine
 * it runs on. The last tests call the sample conversions directly, without a tap.
 */
#include "DSP/native_audio_tap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "DSP/dsp_core.h"
#include "platform/audio_processing_tap.h"
#include "testing/allocation_counter.h"
#include "testing/fake_audio_processing_tap.h"
#include "testing/fake_audio_processing_tap_factory.h"

namespace {

using harmonova::AudioProcessingTap;
using harmonova::AudioStreamFormat;
using harmonova::kAudioProcessingTapEndOfStream;
using harmonova::kAudioProcessingTapStartOfStream;
using harmonova::testing::FakeAudioProcessingTap;
using harmonova::testing::FakeAudioProcessingTapFactory;

constexpr uint32_t kFloat = AudioStreamFormat::kFlagFloat;
constexpr uint32_t kSigned = AudioStreamFormat::kFlagSignedInteger;
constexpr uint32_t kBigEndian = AudioStreamFormat::kFlagBigEndian;
constexpr uint32_t kPlanar = AudioStreamFormat::kFlagNonInterleaved;

// A packed linear PCM format; bytes per frame follow from the layout.
AudioStreamFormat pcm(uint32_t flags, uint32_t bits, uint32_t channels, double rate = 44100) {
  AudioStreamFormat f;
  f.sampleRate = rate;
  f.formatId = AudioStreamFormat::kLinearPcm;
  f.formatFlags = flags | AudioStreamFormat::kFlagPacked;
  f.bitsPerChannel = bits;
  f.channelsPerFrame = channels;
  // A planar buffer holds one channel, so a frame in it is a single sample: 16-bit stereo takes 2
  // * 2 = 4 bytes per frame interleaved, but 2 bytes planar.
  f.bytesPerFrame = bits / 8 * ((flags & kPlanar) != 0 ? 1 : channels);
  f.bytesPerPacket = f.bytesPerFrame;
  f.framesPerPacket = 1;
  return f;
}

// Two tones, rounded to 32-bit floats: every accepted format then carries them
// through the float planes and back without loss, so a neutral engine must give
// back the track's own bytes.
std::vector<std::vector<double>> tones(uint64_t frames) {
  std::vector<std::vector<double>> planes(2);
  for (uint64_t n = 0; n < frames; ++n) {
    // 441 Hz at 44100 Hz repeats every 100 frames. Output that is late by 2048 priming frames
    // would sit 48 frames into the period, so it could not match the track by chance.
    const double t = 2 * std::numbers::pi * 441.0 * static_cast<double>(n) / 44100.0;
    planes[0].push_back(static_cast<float>(0.6 * std::sin(t)));
    // Level, sign and frequency differ from the first plane, so swapped or mixed channels do not
    // compare equal.
    planes[1].push_back(static_cast<float>(-0.3 * std::cos(3 * t)));
  }
  return planes;
}

// Holds one engine, one tap on it and the driver for that tap. SetUp leaves a 30000-frame source
// in place but prepares nothing, so each test picks its own format; tests that need another track
// or a fresh start call setSource again.
class NativeAudioTapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = HNDSPCreate();
    ASSERT_NE(engine_, nullptr);
    tap_ = HNNativeAudioTapCreate(engine_, &taps_);
    ASSERT_NE(tap_, nullptr);
    driver_ = &taps_.tap(0);
    driver_->setSource(tones(30000));
  }
  void TearDown() override {
    // tap_ can be null here: some tests release the tap themselves and clear the pointer, and a
    // fatal failure in SetUp skips the test body but still runs TearDown.
    if (tap_ != nullptr) tap_->release();
    HNDSPRelease(engine_);
  }

  [[nodiscard]] HNDSPMetrics metrics() const { return HNDSPReadMetrics(engine_); }

  // Expects the last cycle to hold the track's unprocessed bytes from `first`.
  void expectTrackBytes(uint64_t first, uint64_t frames) {
    for (uint32_t b = 0; b < driver_->outputBufferCount(); ++b) {
      EXPECT_EQ(driver_->outputBytes(b), driver_->trackBytes(b, first, frames)) << "buffer " << b;
    }
  }

  // What a whole run delivered: the bytes of each output buffer joined over the cycles, how many
  // cycles carried the start flag, and whether the end was reported.
  struct Playback {
    std::vector<std::vector<std::byte>> buffers;
    int startFlags = 0;
    bool ended = false;
  };

  // Cycles of `block` frames until the tap reports the end of the stream.
  Playback playToEnd(int64_t block) {
    Playback played;
    // The bound keeps a tap that never reports the end from hanging the test; `ended` then stays
    // false. Blocks of one frame over a 9000-frame track need at least 9000 cycles, which is still
    // far below it.
    for (int cycle = 0; cycle < 100000 && !played.ended; ++cycle) {
      const FakeAudioProcessingTap::Cycle c = driver_->process(block);
      played.buffers.resize(driver_->outputBufferCount());
      for (uint32_t b = 0; b < driver_->outputBufferCount(); ++b) {
        const std::vector<std::byte> bytes = driver_->outputBytes(b);
        played.buffers[b].insert(played.buffers[b].end(), bytes.begin(), bytes.end());
      }
      if ((c.flags & kAudioProcessingTapStartOfStream) != 0) ++played.startFlags;
      // Read after the bytes are appended, because the cycle that reports the end can still carry
      // the last frames.
      played.ended = (c.flags & kAudioProcessingTapEndOfStream) != 0;
    }
    return played;
  }

  FakeAudioProcessingTapFactory taps_;
  HNDSPEngine* engine_ = nullptr;
  // The reference the code under test handed out, and the platform's side of it.
  AudioProcessingTap* tap_ = nullptr;
  // Still used after the tap is released, when tests ask it whether the tap was finalised.
  FakeAudioProcessingTap* driver_ = nullptr;
};

TEST_F(NativeAudioTapTest, IsAPostEffectsTapWithVersionZeroCallbacks) {
  EXPECT_EQ(taps_.liveTaps(), 1u);
  EXPECT_EQ(driver_->creationFlags(), harmonova::kAudioProcessingTapPostEffects);
  EXPECT_EQ(driver_->callbacksVersion(), harmonova::kAudioProcessingTapCallbacksVersion0);
}

// The tap keeps its own engine reference until it is finalised: ASan reports a
// use after free if it took none, LeakSanitizer a leak if it never gives it back.
TEST_F(NativeAudioTapTest, HoldsTheEngineUntilFinalized) {
  HNDSPRelease(engine_);  // the binding lets go first
  driver_->prepare(1024, pcm(kFloat, 32, 2));
  EXPECT_EQ(driver_->process(1024).frames, 1024);
  // engine_ is no longer a reference of the fixture's own here. The read relies on the tap's
  // reference, so it has to come before the tap is released.
  EXPECT_EQ(HNDSPReadMetrics(engine_).prepared, 1u);
  tap_->release();
  tap_ = nullptr;
  EXPECT_TRUE(driver_->finalized());
  EXPECT_EQ(taps_.liveTaps(), 0u);
  // The engine went away with the tap, so the pointer is cleared to keep TearDown from releasing
  // it a second time.
  engine_ = nullptr;
}

TEST_F(NativeAudioTapTest, CreationFailuresMakeNoTapAndKeepTheEngineCount) {
  EXPECT_EQ(HNNativeAudioTapCreate(nullptr, &taps_), nullptr);
  // The fixture's tap has to go first, so that the live count below can only be zero if the failed
  // creation left nothing behind.
  tap_->release();
  tap_ = nullptr;
  // The number of calls made so far is the zero-based index of the next one, so exactly that
  // creation fails. Reading it here avoids assuming whether the call with the null engine got as
  // far as the factory.
  taps_.failCreate(taps_.createCalls(), -4);
  EXPECT_EQ(HNNativeAudioTapCreate(engine_, &taps_), nullptr);
  EXPECT_EQ(taps_.liveTaps(), 0u);
  EXPECT_EQ(taps_.tapCount(), 1u);  // only the fixture's tap, finalised
  EXPECT_TRUE(driver_->finalized());
  // TearDown's release must now free the engine: LeakSanitizer checks it.
}

TEST(NativeAudioTapFactory, NoFactoryMeansNoTap) {
  HNDSPEngine* engine = HNDSPCreate();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(HNNativeAudioTapCreate(engine, nullptr), nullptr);
  HNDSPRelease(engine);
}

TEST_F(NativeAudioTapTest, StereoPlanarFloatPrimesThenFillsTheFirstCycle) {
  driver_->prepare(4096, pcm(kFloat | kPlanar, 32, 2));
  EXPECT_EQ(metrics().prepared, 1u);
  const FakeAudioProcessingTap::Cycle cycle = driver_->process(4096);
  EXPECT_EQ(cycle.frames, 4096);
  EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream);
  // The output lags the input by 2048 frames, so the first cycle pulls 2048 + 4096 = 6144 frames
  // to deliver 4096. The two pulls are checked separately because the priming frames must not
  // count toward the output.
  const std::vector<FakeAudioProcessingTap::Pull> pulls = driver_->lastPulls();
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].framesAsked, 2048);  // priming
  EXPECT_EQ(pulls[1].framesAsked, 4096);
  ASSERT_EQ(driver_->outputBufferCount(), 2u);
  for (uint32_t b = 0; b < 2; ++b) {
    EXPECT_EQ(driver_->outputBuffer(b).channelCount, 1u);
    EXPECT_EQ(driver_->outputBuffer(b).byteSize, 4096u * 4);
  }
  // Starting at track frame 0 shows that the lag was dropped and not delivered as leading silence.
  expectTrackBytes(0, 4096);
}

TEST_F(NativeAudioTapTest, AcceptedFormatsCarryTheTrackUnchanged) {
  struct Case {
    AudioStreamFormat format;
    int64_t maxFrames;
    int64_t block;
  };
  // The sizes matter as much as the formats. A block of 1000 divides the 9000 frames evenly, while
  // 333 leaves 9 frames for a short last cycle (27 * 333 = 8991). maxFrames of 1 and 65536 are the
  // two ends of the accepted range; 0 and 65537 are in the table of refused formats.
  const Case cases[] = {
      {pcm(kFloat, 32, 1), 512, 512},
      {pcm(kFloat, 32, 2), 4096, 1000},
      {pcm(kFloat | kPlanar, 32, 2), 1024, 1024},
      {pcm(kFloat, 64, 2), 2048, 2048},
      {pcm(kFloat | kPlanar, 64, 1), 4096, 333},
      {pcm(kSigned, 16, 2), 4096, 4096},
      {pcm(kSigned, 16, 1, 48000), 1024, 1024},
      {pcm(kSigned | kPlanar, 16, 2, 8000), 256, 256},
      {pcm(kSigned, 32, 2, 96000), 65536, 8192},
      {pcm(kSigned | kPlanar, 32, 2), 1, 1},
      // Both type flags: accepted through the signed-integer rule, so the samples
      // are 16-bit integers (no float is 16 bits wide).
      {pcm(kFloat | kSigned, 16, 2), 1024, 1024},
  };
  for (const Case& c : cases) {
    const AudioStreamFormat& f = c.format;
    SCOPED_TRACE(::testing::Message() << "flags " << f.formatFlags << ", " << f.bitsPerChannel << " bits, "
                                      << f.channelsPerFrame << " ch, max " << c.maxFrames);
    // Each case plays the whole track, so the source has to be set afresh before the next format
    // is prepared.
    driver_->setSource(tones(9000));
    driver_->prepare(c.maxFrames, f);
    ASSERT_EQ(metrics().prepared, 1u);
    EXPECT_EQ(metrics().unavailableReason, 0u);
    const Playback played = playToEnd(c.block);
    EXPECT_TRUE(played.ended);
    // A second start flag would mean that the tap restarted in the middle of the track.
    EXPECT_EQ(played.startFlags, 1);
    // Planar formats use one buffer per channel; interleaved ones put all channels in a single
    // buffer.
    const uint32_t bufferCount = (f.formatFlags & kPlanar) != 0 ? f.channelsPerFrame : 1;
    ASSERT_EQ(played.buffers.size(), bufferCount);
    for (uint32_t b = 0; b < bufferCount; ++b) {
      // Comparing whole vectors checks the length too: exactly 9000 frames, with no latency in
      // front and no flushed silence left at the end.
      EXPECT_EQ(played.buffers[b], driver_->trackBytes(b, 0, 9000)) << "buffer " << b;
      EXPECT_EQ(driver_->outputBuffer(b).channelCount, (f.formatFlags & kPlanar) != 0 ? 1 : f.channelsPerFrame);
    }
    driver_->unprepare();
    EXPECT_EQ(metrics().prepared, 0u);
  }
}

TEST_F(NativeAudioTapTest, RefusedFormatsPassTheAudioThroughWithReasonOne) {
  struct Case {
    const char* flaw;
    AudioStreamFormat format;
    int64_t maxFrames;
  };
  AudioStreamFormat notPcm = pcm(kSigned, 16, 2);
  notPcm.formatId = 0x61616320;  // "aac "
  // Packed 16-bit stereo needs 4 bytes per frame, so 8 contradicts the packed layout while every
  // other field stays acceptable.
  AudioStreamFormat looseFrames = pcm(kSigned, 16, 2);
  looseFrames.bytesPerFrame = 8;  // padded frames
  AudioStreamFormat noSampleType = pcm(0, 16, 2);  // unsigned integers
  const Case cases[] = {
      {"big-endian", pcm(kFloat | kBigEndian, 32, 2), 1024},
      {"24-bit", pcm(kSigned, 24, 2), 1024},
      {"8-bit", pcm(kSigned, 8, 1), 1024},
      {"unsigned", noSampleType, 1024},
      {"16-bit float", pcm(kFloat, 16, 2), 1024},
      {"64-bit integers", pcm(kSigned, 64, 2), 1024},
      {"not linear PCM", notPcm, 1024},
      {"3 channels", pcm(kSigned, 16, 3), 1024},
      {"3 planar channels", pcm(kFloat | kPlanar, 32, 3), 1024},
      {"bytes per frame", looseFrames, 1024},
      {"no frames", pcm(kFloat, 32, 2), 0},
      {"above 65536 frames", pcm(kFloat, 32, 2), 65537},
      {"rate the engine refuses", pcm(kFloat, 32, 2, 4000), 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flaw);
    driver_->setSource(tones(30000));
    driver_->prepare(c.maxFrames, c.format);
    EXPECT_EQ(metrics().prepared, 0u);
    EXPECT_EQ(metrics().unavailableReason, 1u);
    // The case that allows no frames is asked for a single one; the others get an ordinary block.
    const int64_t asked = c.maxFrames == 0 ? 1 : 512;
    const FakeAudioProcessingTap::Cycle cycle = driver_->process(asked);
    EXPECT_EQ(cycle.frames, asked);
    EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream);  // the source's own flags
    // Starting at frame 0 also proves that nothing was pulled for priming before the tap chose to
    // pass the audio through.
    expectTrackBytes(0, static_cast<uint64_t>(asked));
    driver_->unprepare();
  }
}

// Covers both places where a cycle can fail: the first four rows give the tap a request it must
// reject, the others let the source misbehave during the pull. Either way the failing cycle
// reports no frames and no flags, and processing stays off until the next prepare.
TEST_F(NativeAudioTapTest, FailedCycleDeliversNothingThenPassesThrough) {
  using Fault = FakeAudioProcessingTap::PullFault;
  struct Case {
    const char* cause;
    int64_t frames;
    uint32_t callerBuffers;  // 0: as the format says
    int32_t pullStatus;
    Fault fault;
  };
  const Case cases[] = {
      {"frames above maxFrames", 1025, 0, 0, Fault::kNone},
      {"negative frames", -1, 0, 0, Fault::kNone},
      {"one buffer for planar stereo", 512, 1, 0, Fault::kNone},
      {"three buffers for planar stereo", 512, 3, 0, Fault::kNone},
      {"source audio fails", 512, 0, -12, Fault::kNone},
      {"source gives no memory", 512, 0, 0, Fault::kNoData},
      {"source buffer too short", 512, 0, 0, Fault::kShortBuffer},
      {"source buffer with two channels", 512, 0, 0, Fault::kWrongChannelCount},
      {"source delivers more than asked", 512, 0, 0, Fault::kMoreFramesThanAsked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    driver_->setSource(tones(30000));
    // Preparing again is what recovers from the failure of the case before; the good cycle after
    // it proves that.
    driver_->prepare(1024, pcm(kFloat | kPlanar, 32, 2));
    // This cycle also uses up the start flag, so the zero flags expected below are not mistaken
    // for a stream that has yet to start.
    ASSERT_EQ(driver_->process(1024).frames, 1024);

    driver_->setCallerBufferCount(c.callerBuffers);
    driver_->failPulls(c.pullStatus);
    driver_->setPullFault(c.fault);
    const FakeAudioProcessingTap::Cycle failed = driver_->process(c.frames);
    EXPECT_EQ(failed.frames, 0);
    EXPECT_EQ(failed.flags, 0u);
    EXPECT_EQ(metrics().prepared, 0u);
    EXPECT_EQ(metrics().unavailableReason, 1u);

    // The faults are cleared before the next cycle, so that it shows the tap's own state and not
    // the source failing again.
    driver_->setCallerBufferCount(0);
    driver_->failPulls(0);
    driver_->setPullFault(Fault::kNone);
    // Read after the failure, because a failed cycle may already have consumed source frames. The
    // source also runs ahead of the processed output by the priming frames, so raw audio resumes
    // at the source's position and not where the output stopped.
    const uint64_t position = driver_->sourcePosition();
    const FakeAudioProcessingTap::Cycle passed = driver_->process(700);
    EXPECT_EQ(passed.frames, 700);
    EXPECT_EQ(passed.flags, 0u);
    expectTrackBytes(position, 700);  // raw: no latency, no processing
    driver_->unprepare();
  }
}

TEST_F(NativeAudioTapTest, ZeroFramesAskedTouchesNothing) {
  driver_->prepare(1024, pcm(kSigned, 16, 2));
  const FakeAudioProcessingTap::Cycle cycle = driver_->process(0);
  EXPECT_EQ(cycle.frames, 0);
  EXPECT_EQ(cycle.flags, 0u);
  EXPECT_TRUE(driver_->lastPulls().empty());
  // Still processing: the next cycle primes and starts the stream.
  EXPECT_EQ(driver_->process(1024).flags, kAudioProcessingTapStartOfStream);
  EXPECT_EQ(metrics().prepared, 1u);
}

// The frames still inside the engine at the seek belong to the old position and must not come out.
// The new output therefore has to begin exactly at track frame 20000, with the start flag once and
// the second cycle following on at 20000 + 1024 = 21024.
TEST_F(NativeAudioTapTest, SeekRestartsAlignedWithStartOfStream) {
  driver_->prepare(1024, pcm(kSigned | kPlanar, 32, 2));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(driver_->process(1024).frames, 1024);
  driver_->seek(20000);
  const FakeAudioProcessingTap::Cycle cycle = driver_->process(1024);
  EXPECT_EQ(cycle.frames, 1024);
  EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream);
  expectTrackBytes(20000, 1024);
  EXPECT_EQ(driver_->process(1024).flags, 0u);
  expectTrackBytes(21024, 1024);
}

// Runs through repeated and missing calls on a single tap, so whatever state one step leaves
// behind is met by the next.
TEST_F(NativeAudioTapTest, CopesWithAnyOrderOfPrepareProcessAndUnprepare) {
  driver_->prepare(2048, pcm(kFloat, 32, 2));
  driver_->prepare(2048, pcm(kFloat, 32, 2));  // prepared twice
  ASSERT_EQ(driver_->process(2048).frames, 2048);
  driver_->unprepare();
  EXPECT_EQ(metrics().prepared, 0u);

  // A cycle while unprepared passes the audio through.
  uint64_t position = driver_->sourcePosition();
  EXPECT_EQ(driver_->process(512).frames, 512);
  expectTrackBytes(position, 512);

  // A new format restarts the stream, aligned at where the source now is.
  driver_->prepare(1024, pcm(kSigned, 16, 1, 48000));
  EXPECT_EQ(metrics().prepared, 1u);
  EXPECT_EQ(metrics().sampleRate, 48000u);
  // Taken after prepare and before the cycle: the stream is aligned to the first frame pulled from
  // here on, while priming moves the source further than the output.
  position = driver_->sourcePosition();
  const FakeAudioProcessingTap::Cycle cycle = driver_->process(1024);
  EXPECT_EQ(cycle.frames, 1024);
  EXPECT_EQ(cycle.flags, kAudioProcessingTapStartOfStream);
  expectTrackBytes(position, 1024);
  driver_->unprepare();
  driver_->unprepare();  // unprepared twice
  EXPECT_EQ(metrics().prepared, 0u);
}

TEST_F(NativeAudioTapTest, NonFiniteAndHugeSamplesAreSanitised) {
  const float inf = std::numeric_limits<float>::infinity();
  // NaN and both infinities become 0, finite values beyond one million are clamped to it with
  // their sign kept, and 0.25 and the limit itself pass unchanged.
  const std::vector<double> plane = {std::nan(""), inf, -inf, 2e6, -3e7, 0.25, 1e6};
  // The track is shorter than the block of 4096, so a single cycle delivers all 4000 frames and
  // the end of the stream.
  std::vector<double> track(4000, 0.0);
  std::copy(plane.begin(), plane.end(), track.begin());
  // Both formats are mono with the same bytes, but the flags send them down different paths, and
  // each path has to clean its samples.
  for (const AudioStreamFormat& format : {pcm(kFloat | kPlanar, 32, 1), pcm(kFloat, 32, 1)}) {
    SCOPED_TRACE(::testing::Message() << "flags " << format.formatFlags);
    driver_->setSource({track});
    driver_->prepare(4096, format);
    ASSERT_EQ(driver_->process(4096).frames, 4000);
    const std::vector<double> out = driver_->outputPlanes()[0];
    const std::vector<double> expected = {0, 0, 0, 1e6, -1e6, 0.25, 1e6};
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 7), expected);
  }
}

// Interleaved 32-bit float skips the planes: the cycle's frames are left in the
// buffer the platform handed in, and they are the frames the planar path gives,
// bit for bit, with the pitch shifted, every effect on and samples to clean.
TEST_F(NativeAudioTapTest, InterleavedFloatRunsInPlaceWithThePlanarPathsResult) {
  const float gains[5] = {4, -3, 2, 5, -6};
  // Set once and used by both runs. They share the engine, so the second run can only match the
  // first if prepare clears what the first left in it.
  ASSERT_EQ(HNDSPConfigurePitch(engine_, 1, gains, 5, -3.0f, 0.3f, 0.2f, 1, 1.5f, 2), 1u);
  std::vector<std::vector<double>> track = tones(20000);
  // The bad samples sit in different channels and at different times, so the in-place path has to
  // clean each channel of an interleaved frame on its own.
  track[1][5000] = std::nan("");
  track[0][7000] = 3e9;
  // With 1152 frames per cycle, pulls of at most 700 force several pulls per cycle, and the
  // in-place path has to place each one behind the frames already there.
  driver_->setPullLimit(700);
  std::vector<std::vector<double>> played[2];
  // The planar run comes first and is the reference for the interleaved one.
  for (bool interleaved : {false, true}) {
    SCOPED_TRACE(::testing::Message() << (interleaved ? "interleaved" : "planar"));
    driver_->setSource(track);
    driver_->prepare(1152, interleaved ? pcm(kFloat, 32, 2) : pcm(kFloat | kPlanar, 32, 2));
    std::vector<std::vector<double>>& out = played[interleaved ? 1 : 0];
    out.resize(2);
    bool ended = false;
    for (int cycle = 0; cycle < 1000 && !ended; ++cycle) {
      const FakeAudioProcessingTap::Cycle c = driver_->process(1152);
      ended = (c.flags & kAudioProcessingTapEndOfStream) != 0;
      // A cycle without frames has no output whose address could be checked.
      if (interleaved && c.frames > 0) {
        ASSERT_EQ(driver_->outputBufferCount(), 1u);
        EXPECT_EQ(driver_->outputBuffer(0).data, driver_->callerMemory(0)) << cycle;
      }
      const std::vector<std::vector<double>> planes = driver_->outputPlanes();
      for (std::size_t ch = 0; ch < 2; ++ch) out[ch].insert(out[ch].end(), planes[ch].begin(), planes[ch].end());
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(metrics().unavailableReason, 0u);
  }
  // Checks the reference first; otherwise two equally short or empty runs would compare equal.
  ASSERT_EQ(played[0][0].size(), 20000u);
  // The comparison is exact. A NaN left in either output would also fail it, since NaN does not
  // equal itself.
  EXPECT_EQ(played[1], played[0]);
}

TEST_F(NativeAudioTapTest, ProcessDoesNotTouchTheHeap) {
  // Without the hooks the counters would stay at zero and the test would pass without measuring
  // anything.
  ASSERT_TRUE(harmonova::testing::AllocationCounter::hooksInstalled());
  driver_->prepare(1024, pcm(kSigned, 16, 2));
  // A cycle of 1024 frames then takes at least four pulls, so the repeated pulls are covered by
  // the count as well.
  driver_->setPullLimit(300);
  {
    harmonova::testing::AllocationCounter counter;
    for (int i = 0; i < 20; ++i) driver_->process(1024);
    // The seek is inside the counted region, so the restart and its new priming have to do without
    // the heap too. Either run of 20 cycles needs 20480 frames plus priming, so the 30000-frame
    // track does not run out.
    driver_->seek(500);
    for (int i = 0; i < 20; ++i) driver_->process(1024);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
  }
  EXPECT_EQ(metrics().prepared, 1u);  // the cycles really were processed
  driver_->unprepare();
  // A fresh counter, made after unprepare, so that only the pass-through cycle is counted.
  harmonova::testing::AllocationCounter counter;
  driver_->process(1024);  // pass-through
  EXPECT_EQ(counter.allocations(), 0u);
}

// The player's render thread runs the tap while the main thread changes the
// settings and reads the metrics, as the effects controller does.
TEST(NativeAudioTapStress, ConfigureWhileTheTapProcesses) {
  FakeAudioProcessingTapFactory taps;
  HNDSPEngine* engine = HNDSPCreate();
  ASSERT_NE(engine, nullptr);
  AudioProcessingTap* tap = HNNativeAudioTapCreate(engine, &taps);
  ASSERT_NE(tap, nullptr);
  FakeAudioProcessingTap& driver = taps.tap(0);
  // 120 cycles of 512 frames take 61440 frames plus priming, so the source does not end and every
  // cycle can be full.
  driver.setSource(tones(200000));
  // A plain integer is enough: only the render thread writes it, and the main thread reads it
  // after join.
  int64_t produced = 0;
  std::thread render([&] {
    driver.prepare(512, pcm(kFloat | kPlanar, 32, 2));
    for (int i = 0; i < 120; ++i) produced += driver.process(512).frames;
    driver.unprepare();
  });
  const float gains[5] = {3, 0, -2, 0, 1};
  // The revision rises with each call. Its remainders by 2 and by 3 switch two settings
  // independently, so all four combinations recur every six revisions.
  for (uint32_t revision = 2; revision < 200; ++revision) {
    EXPECT_EQ(HNDSPConfigurePitch(engine, revision % 2, gains, 5, -1, 0.2f, 0.1f, 1,
                                  revision % 3 == 0 ? 1.0f : 1.5f, revision),
              1u);
    (void)HNDSPReadMetrics(engine);
  }
  render.join();
  // The exact total means that no cycle came up short or failed while the settings changed. The
  // join before it also ensures that the tap is idle when it is released.
  EXPECT_EQ(produced, 120 * 512);
  tap->release();
  HNDSPRelease(engine);
}

TEST(NativeAudioTapConversion, FloatToIntegerRoundsHalfToEvenAndClips) {
  struct Case {
    float in;
    int16_t want16;
    int32_t want32;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One 16-bit step is 2^-15 and one 32-bit step is 2^-31. So 0x3p-16 is 1.5 steps in 16 bits,
  // which rounds to 2, but exactly 3 * 2^15 = 98304 steps in 32 bits, where nothing is rounded.
  const Case cases[] = {
      {0.5f, 16384, 1073741824},
      {1.0f, 32767, 2147483647},  // full scale clips to the largest value
      {-1.0f, -32768, std::numeric_limits<int32_t>::min()},
      {2.0f, 32767, 2147483647},
      {-2.0f, -32768, std::numeric_limits<int32_t>::min()},
      {0.0f, 0, 0},
      {-0.0f, 0, 0},
      {0x1p-16f, 0, 32768},      // 0.5 of a 16-bit step: ties go to even (0)
      {0x3p-16f, 2, 98304},      // 1.5 steps go to 2
      {0x5p-16f, 2, 163840},     // 2.5 steps go to 2
      {-0x3p-16f, -2, -98304},   // and symmetrically below zero
      {0x1p-32f, 0, 0},          // 0.5 of a 32-bit step
      {0x3p-32f, 0, 2},          // 1.5 steps
      {0x5p-32f, 0, 2},          // 2.5 steps
      {0x7p-32f, 0, 4},          // 3.5 steps
      {0x1.0002p-15f, 1, 65538},  // a 16-bit step and a bit rounds to 1
      {nan, 0, 0},               // not finite
      {inf, 0, 0},
      {-inf, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harmonova::internal::tapInt16FromSample(c.in), c.want16) << c.in;
    EXPECT_EQ(harmonova::internal::tapInt32FromSample(c.in), c.want32) << c.in;
  }
  EXPECT_EQ(harmonova::internal::tapFloat32FromSample(nan), 0.0f);
  // Float output is not clipped to full scale; only values that are not finite are replaced.
  EXPECT_EQ(harmonova::internal::tapFloat32FromSample(-3.5f), -3.5f);
  // The sample is widened as it is, so the expected value is the float nearest to 0.1 and not the
  // double 0.1.
  EXPECT_EQ(harmonova::internal::tapFloat64FromSample(0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(harmonova::internal::tapFloat64FromSample(-inf), 0.0);
}

TEST(NativeAudioTapConversion, SamplesToFloatScaleByPowersOfTwoAndClamp) {
  using namespace harmonova::internal;
  EXPECT_EQ(tapSampleFromInt16(16384), 0.5f);
  EXPECT_EQ(tapSampleFromInt16(-32768), -1.0f);
  // Scaling by 32768 in both directions maps the lowest value to exactly -1, while the highest
  // stays one step short of 1.
  EXPECT_EQ(tapSampleFromInt16(32767), 32767.0f / 32768.0f);
  EXPECT_EQ(tapSampleFromInt32(std::numeric_limits<int32_t>::min()), -1.0f);
  EXPECT_EQ(tapSampleFromInt32(1073741824), 0.5f);
  // 2^31 - 1 needs 31 bits; the float rounds it to 1.0.
  EXPECT_EQ(tapSampleFromInt32(std::numeric_limits<int32_t>::max()), 1.0f);
  // 2^24 + 1 steps: a tie between two floats, rounded to the even one.
  EXPECT_EQ(tapSampleFromInt32(16777217), 0x1p-7f);
  EXPECT_EQ(tapSampleFromFloat32(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(tapSampleFromFloat32(-2e6f), -1e6f);
  // The clamp has to happen in double. Narrowed first, 1e300 would become infinity and be cleaned
  // to 0 instead of 1e6.
  EXPECT_EQ(tapSampleFromFloat64(1e300), 1e6f);
  EXPECT_EQ(tapSampleFromFloat64(-std::numeric_limits<double>::infinity()), 0.0f);
  EXPECT_EQ(tapSampleFromFloat64(0.1), 0.1f);
}

}  // namespace
