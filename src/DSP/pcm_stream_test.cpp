#include "DSP/pcm_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "DSP/dsp_core.h"
#include "testing/allocation_counter.h"

namespace {

constexpr double kRate = 44100;
constexpr uint32_t kMaxFrames = 4096;
// The pitch shifter's transform length at 44.1 kHz, and so the stream's latency.
constexpr uint32_t kLatency = 2048;

// A track played through the stream's source callback, with scripted failures.
struct ScriptedSource {
  std::vector<float> left;
  std::vector<float> right;
  uint64_t position = 0;
  uint32_t pullLimit = std::numeric_limits<uint32_t>::max();
  // End of source comes with the last frames; otherwise with a later empty pull.
  bool endWithLastFrames = true;
  int seekAtPull = -1;  // this pull reports a discontinuity and starts at seekTo
  uint64_t seekTo = 0;
  bool fail = false;
  bool overDeliver = false;
  int pulls = 0;
  std::array<uint32_t, 1024> asked{};

  // Set by pullInterleaved: the channels side by side, and where each pull wrote.
  uint32_t interleavedChannels = 2;
  std::array<const float*, 1024> landed{};

  static uint32_t pull(void* context, uint32_t frames, float* channel0, float* channel1, uint32_t* delivered,
                       uint32_t* flags) {
    return static_cast<ScriptedSource*>(context)->serve(frames, channel0, channel1, 1, delivered, flags);
  }

  static uint32_t pullInterleaved(void* context, uint32_t frames, float* samples, uint32_t* delivered,
                                  uint32_t* flags) {
    auto* source = static_cast<ScriptedSource*>(context);
    if (source->pulls < static_cast<int>(source->landed.size())) source->landed[source->pulls] = samples;
    const uint32_t channels = source->interleavedChannels;
    return source->serve(frames, samples, channels == 2 ? samples + 1 : nullptr, channels, delivered, flags);
  }

  uint32_t serve(uint32_t frames, float* channel0, float* channel1, uint32_t stride, uint32_t* delivered,
                 uint32_t* flags) {
    if (pulls < static_cast<int>(asked.size())) asked[pulls] = frames;
    *flags = 0;
    if (pulls++ == seekAtPull) {
      position = seekTo;
      *flags |= HNPCMSourceDiscontinuity;
    }
    if (fail) return 0;
    uint64_t n = std::min<uint64_t>({frames, pullLimit, left.size() - position});
    if (overDeliver) n = frames + 1;
    for (uint64_t i = 0; i < n && position + i < left.size(); ++i) {
      channel0[i * stride] = left[position + i];
      if (channel1 != nullptr) channel1[i * stride] = right[position + i];
    }
    position += n;
    *delivered = static_cast<uint32_t>(n);
    if (position >= left.size() && (endWithLastFrames || n == 0)) *flags |= HNPCMSourceEnded;
    return 1;
  }
};

// Two different 441 Hz tones (period 100 frames), so a channel swap or an
// offset of a frame shows.
ScriptedSource tone(uint64_t frames) {
  ScriptedSource s;
  for (uint64_t n = 0; n < frames; ++n) {
    const double t = 2 * std::numbers::pi * 441.0 * static_cast<double>(n) / kRate;
    s.left.push_back(static_cast<float>(0.5 * std::sin(t)));
    s.right.push_back(static_cast<float>(0.25 * std::cos(t) + 1e-4 * static_cast<double>(n % 7)));
  }
  return s;
}

// Everything a sequence of renders produced.
struct Played {
  std::vector<float> left;
  std::vector<float> right;
  int renders = 0;
  int firstOutputFlags = 0;
  bool finished = false;
};

class PCMStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    HNPCMStreamDestroy(stream_);
    HNDSPRelease(engine_);
  }

  // A new engine (effects off, ratio 1) and no stream.
  void fresh() {
    TearDown();
    stream_ = nullptr;
    engine_ = HNDSPCreate();
    ASSERT_NE(engine_, nullptr);
  }

  void open(uint32_t channels, uint32_t maxFrames = kMaxFrames) {
    ASSERT_EQ(HNDSPPrepare(engine_, channels, maxFrames, kRate), 1u);
    channels_ = channels;
    stream_ = HNPCMStreamCreate(engine_, channels, maxFrames);
    ASSERT_NE(stream_, nullptr);
  }

  // Renders blocks of `block` frames until the stream reports finished (or a cap).
  Played playAll(ScriptedSource& source, uint32_t block) {
    Played played;
    for (; played.renders < 100000 && !played.finished; ++played.renders) {
      uint32_t produced = 0;
      uint32_t flags = 0;
      if (HNPCMStreamRender(stream_, ScriptedSource::pull, &source, block, &produced, &flags) != 1) {
        ADD_FAILURE() << "render failed";
        break;
      }
      append(played, produced);
      if ((flags & HNPCMRenderFirstOutput) != 0) ++played.firstOutputFlags;
      played.finished = (flags & HNPCMRenderFinished) != 0;
    }
    return played;
  }

  // As playAll, through HNPCMStreamRenderInterleaved into one buffer of `block` frames.
  Played playAllInterleaved(ScriptedSource& source, uint32_t block) {
    Played played;
    source.interleavedChannels = channels_;
    std::vector<float> buffer(static_cast<std::size_t>(block) * channels_);
    for (; played.renders < 100000 && !played.finished; ++played.renders) {
      uint32_t produced = 0;
      uint32_t flags = 0;
      if (HNPCMStreamRenderInterleaved(stream_, ScriptedSource::pullInterleaved, &source, buffer.data(), block,
                                       &produced, &flags) != 1) {
        ADD_FAILURE() << "render failed";
        break;
      }
      for (uint32_t f = 0; f < produced; ++f) {
        played.left.push_back(buffer[f * channels_]);
        if (channels_ == 2) played.right.push_back(buffer[f * channels_ + 1]);
      }
      if ((flags & HNPCMRenderFirstOutput) != 0) ++played.firstOutputFlags;
      played.finished = (flags & HNPCMRenderFinished) != 0;
    }
    return played;
  }

  void append(Played& played, uint32_t produced) {
    const float* l = HNPCMStreamChannel(stream_, 0);
    played.left.insert(played.left.end(), l, l + produced);
    if (channels_ == 2) {
      const float* r = HNPCMStreamChannel(stream_, 1);
      played.right.insert(played.right.end(), r, r + produced);
    }
  }

  HNDSPEngine* engine_ = nullptr;
  HNPCMStream* stream_ = nullptr;
  uint32_t channels_ = 0;
};

TEST_F(PCMStreamTest, CreateChecksItsArguments) {
  // Unprepared: the engine cannot switch to constant latency.
  EXPECT_EQ(HNPCMStreamCreate(engine_, 2, kMaxFrames), nullptr);
  ASSERT_EQ(HNDSPPrepare(engine_, 2, 65536, kRate), 1u);
  struct Case {
    HNDSPEngine* engine;
    uint32_t channels;
    uint32_t maxFrames;
    bool made;
  };
  const Case cases[] = {
      {engine_, 1, 1, true},
      {engine_, 2, 65536, true},
      {nullptr, 2, 512, false},  // no engine
      {engine_, 0, 512, false},  // no channels
      {engine_, 3, 512, false},  // more than stereo
      {engine_, 2, 0, false},    // empty blocks
      {engine_, 2, 65537, false},  // above the largest block
  };
  for (const Case& c : cases) {
    HNPCMStream* stream = HNPCMStreamCreate(c.engine, c.channels, c.maxFrames);
    EXPECT_EQ(stream != nullptr, c.made) << c.channels << " channels, " << c.maxFrames << " frames";
    HNPCMStreamDestroy(stream);
  }
  HNPCMStreamDestroy(nullptr);
}

TEST_F(PCMStreamTest, ChannelPlanesExistOnlyForTheStreamsChannels) {
  open(1);
  EXPECT_NE(HNPCMStreamChannel(stream_, 0), nullptr);
  EXPECT_EQ(HNPCMStreamChannel(stream_, 1), nullptr);
  EXPECT_EQ(HNPCMStreamChannel(nullptr, 0), nullptr);
}

TEST_F(PCMStreamTest, RenderRefusesBadCallsAndClearsItsOutputs) {
  open(2);
  ScriptedSource source = tone(10000);
  struct Case {
    const char* flaw;
    HNPCMStream* stream;
    HNPCMSource pull;
    uint32_t frames;
  };
  const Case cases[] = {
      {"no stream", nullptr, ScriptedSource::pull, 512},
      {"no source", stream_, nullptr, 512},
      {"zero frames", stream_, ScriptedSource::pull, 0},
      {"above maxFrames", stream_, ScriptedSource::pull, kMaxFrames + 1},
  };
  for (const Case& c : cases) {
    uint32_t produced = 77;
    uint32_t flags = 77;
    EXPECT_EQ(HNPCMStreamRender(c.stream, c.pull, &source, c.frames, &produced, &flags), 0u) << c.flaw;
    EXPECT_EQ(produced, 0u) << c.flaw;
    EXPECT_EQ(flags, 0u) << c.flaw;
  }
  EXPECT_EQ(source.pulls, 0);
  uint32_t value = 77;
  EXPECT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 512, nullptr, &value), 0u);
  EXPECT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 512, &value, nullptr), 0u);
  EXPECT_EQ(source.pulls, 0);
}

TEST_F(PCMStreamTest, FirstRenderPrimesThenFillsTheWholeBlock) {
  open(2);
  ScriptedSource source = tone(100000);
  uint32_t produced = 0;
  uint32_t flags = 0;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(produced, 4096u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFirstOutput});
  ASSERT_EQ(source.pulls, 2);
  EXPECT_EQ(source.asked[0], kLatency);  // priming
  EXPECT_EQ(source.asked[1], 4096u);
  // Output frame k is source frame k: the priming frames are not lost.
  for (uint32_t k = 0; k < produced; ++k) ASSERT_EQ(HNPCMStreamChannel(stream_, 0)[k], source.left[k]) << k;

  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(produced, 4096u);
  EXPECT_EQ(flags, 0u);  // first output is reported once
  EXPECT_EQ(source.pulls, 3);
}

// Through an engine with the effects off at ratio 1 the stream is an identity:
// frames in equal frames out, bit for bit, whatever the block and pull sizes.
TEST_F(PCMStreamTest, WholeSourceComesOutAlignedAtRatioOne) {
  struct Case {
    uint32_t channels;
    uint64_t length;
    uint32_t block;
    uint32_t pullLimit;
    bool endWithLastFrames;
  };
  const Case cases[] = {
      {2, 20000, 4096, std::numeric_limits<uint32_t>::max(), true},
      {2, 20000, 512, 300, true},  // short deliveries
      {1, 9999, 1000, 4096, false},  // end reported by an empty pull
      {2, 1000, 4096, 4096, true},  // source shorter than the latency
      {2, kLatency, 777, 4096, true},  // exactly the latency
      {1, 1, 1, 1, true},  // a single frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.length << " frames, block " << c.block);
    fresh();
    open(c.channels);
    ScriptedSource source = tone(c.length);
    source.pullLimit = c.pullLimit;
    source.endWithLastFrames = c.endWithLastFrames;
    const Played played = playAll(source, c.block);
    EXPECT_TRUE(played.finished);
    EXPECT_EQ(played.firstOutputFlags, 1);
    EXPECT_EQ(played.left, source.left);
    if (c.channels == 2) {
      EXPECT_EQ(played.right, source.right);
    }
  }
}

// The interleaved render is the same stream in the caller's memory: through an
// engine that shifts the pitch and runs every effect, the same frames come out,
// bit for bit, as from the planes, whatever the block and pull sizes.
TEST_F(PCMStreamTest, InterleavedRenderGivesThePlanarStreamsFrames) {
  struct Case {
    uint32_t channels;
    uint64_t length;
    uint32_t block;
    uint32_t pullLimit;
    int seekAtPull;
  };
  const Case cases[] = {
      {2, 30000, 4096, std::numeric_limits<uint32_t>::max(), -1},
      {2, 30000, 512, 300, -1},  // blocks and pulls shorter than the priming
      {1, 9999, 1000, 4096, -1},
      {2, 1000, 4096, 4096, -1},  // source shorter than the latency
      {2, 40000, 1152, 1152, 9},  // a seek once playing
      {2, 40000, 4096, std::numeric_limits<uint32_t>::max(), 3},  // a seek delivering past the priming
  };
  const float gains[5] = {4, -3, 2, 5, -6};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.length << " frames, block " << c.block);
    Played runs[2];
    for (int interleaved = 0; interleaved < 2; ++interleaved) {
      fresh();
      ASSERT_EQ(HNDSPConfigurePitch(engine_, 1, gains, 5, -3.0f, 0.3f, 0.2f, 1, 1.5f, 2), 1u);
      open(c.channels);
      ScriptedSource source = tone(c.length);
      source.pullLimit = c.pullLimit;
      source.seekAtPull = c.seekAtPull;
      source.seekTo = 20000;
      runs[interleaved] = interleaved ? playAllInterleaved(source, c.block) : playAll(source, c.block);
    }
    EXPECT_TRUE(runs[1].finished);
    EXPECT_EQ(runs[1].firstOutputFlags, runs[0].firstOutputFlags);
    ASSERT_GT(runs[0].left.size(), 0u);
    EXPECT_EQ(runs[1].left, runs[0].left);
    EXPECT_EQ(runs[1].right, runs[0].right);
  }
}

// Each pull lands where the output goes on, priming ones included, and asks for
// no more than the output has room for.
TEST_F(PCMStreamTest, InterleavedPullsLandAtTheOutputsEnd) {
  open(2);
  ScriptedSource source = tone(100000);
  std::vector<float> buffer(2 * 1024);
  uint32_t produced = 0;
  uint32_t flags = 0;
  ASSERT_EQ(HNPCMStreamRenderInterleaved(stream_, ScriptedSource::pullInterleaved, &source, buffer.data(), 1024,
                                         &produced, &flags),
            1u);
  // 2048 priming frames in pulls of the 1024 frames there is room for, then the block.
  EXPECT_EQ(produced, 1024u);
  ASSERT_EQ(source.pulls, 3);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(source.asked[p], 1024u) << p;
    EXPECT_EQ(source.landed[p], buffer.data()) << p;
  }
  source.pullLimit = 300;
  ASSERT_EQ(HNPCMStreamRenderInterleaved(stream_, ScriptedSource::pullInterleaved, &source, buffer.data(), 1024,
                                         &produced, &flags),
            1u);
  EXPECT_EQ(produced, 1024u);
  EXPECT_EQ(source.landed[4], buffer.data() + 2 * 300);
  EXPECT_EQ(source.asked[4], 1024u - 300u);
  for (uint32_t k = 0; k < produced; ++k) ASSERT_EQ(buffer[2 * k], source.left[1024 + k]) << k;
}

TEST_F(PCMStreamTest, InterleavedRenderRefusesBadCalls) {
  open(2);
  ScriptedSource source = tone(10000);
  std::vector<float> buffer(2 * (kMaxFrames + 1));
  struct Case {
    const char* flaw;
    HNPCMStream* stream;
    HNPCMInterleavedSource pull;
    float* output;
    uint32_t frames;
  };
  const Case cases[] = {
      {"no stream", nullptr, ScriptedSource::pullInterleaved, buffer.data(), 512},
      {"no source", stream_, nullptr, buffer.data(), 512},
      {"no output", stream_, ScriptedSource::pullInterleaved, nullptr, 512},
      {"zero frames", stream_, ScriptedSource::pullInterleaved, buffer.data(), 0},
      {"above maxFrames", stream_, ScriptedSource::pullInterleaved, buffer.data(), kMaxFrames + 1},
  };
  for (const Case& c : cases) {
    uint32_t produced = 77;
    uint32_t flags = 77;
    EXPECT_EQ(HNPCMStreamRenderInterleaved(c.stream, c.pull, &source, c.output, c.frames, &produced, &flags), 0u)
        << c.flaw;
    EXPECT_EQ(produced, 0u) << c.flaw;
    EXPECT_EQ(flags, 0u) << c.flaw;
  }
  EXPECT_EQ(source.pulls, 0);
}

TEST_F(PCMStreamTest, EndWhilePrimingFlushesTheSourceOut) {
  open(2);
  ScriptedSource source = tone(1000);
  uint32_t produced = 0;
  uint32_t flags = 0;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(source.pulls, 1);  // ended sources are not pulled again
  ASSERT_EQ(produced, 1000u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFirstOutput | HNPCMRenderFinished});
  const std::vector<float> out(HNPCMStreamChannel(stream_, 1), HNPCMStreamChannel(stream_, 1) + produced);
  EXPECT_EQ(out, source.right);

  // Finished stays finished, with nothing more to give.
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFinished});
  EXPECT_EQ(source.pulls, 1);
}

TEST_F(PCMStreamTest, EmptySourceFinishesWithoutOutput) {
  open(1);
  ScriptedSource source = tone(0);
  uint32_t produced = 0;
  uint32_t flags = 0;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 512, &produced, &flags), 1u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFinished});
}

TEST_F(PCMStreamTest, SourceWithNothingYetGivesAShortRender) {
  open(2);
  ScriptedSource source = tone(50000);
  source.pullLimit = 0;
  uint32_t produced = 1;
  uint32_t flags = 1;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(source.pulls, 1);  // an empty pull that is not the end stops the render

  // Once audio arrives, it still comes out aligned from frame 0.
  source.pullLimit = std::numeric_limits<uint32_t>::max();
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  ASSERT_EQ(produced, 4096u);
  EXPECT_EQ(HNPCMStreamChannel(stream_, 0)[0], source.left[0]);
  EXPECT_EQ(HNPCMStreamChannel(stream_, 0)[4095], source.left[4095]);
}

TEST_F(PCMStreamTest, DiscontinuityMidCallRestartsAlignedAtTheNewPosition) {
  open(2);
  ScriptedSource source = tone(100000);
  source.pullLimit = 1000;
  uint32_t produced = 0;
  uint32_t flags = 0;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  ASSERT_EQ(produced, 4096u);

  // The third pull of the next render is a seek: what that render had already
  // produced belongs to the old run and is overwritten.
  source.seekAtPull = source.pulls + 2;
  source.seekTo = 60000;
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  ASSERT_EQ(produced, 4096u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFirstOutput});
  for (uint32_t k = 0; k < produced; ++k) {
    ASSERT_EQ(HNPCMStreamChannel(stream_, 0)[k], source.left[60000 + k]) << k;
    ASSERT_EQ(HNPCMStreamChannel(stream_, 1)[k], source.right[60000 + k]) << k;
  }
  // The new run ends like any other: exactly its frames.
  source.pullLimit = std::numeric_limits<uint32_t>::max();
  Played rest = playAll(source, 4096);
  EXPECT_TRUE(rest.finished);
  EXPECT_EQ(rest.firstOutputFlags, 0);
  EXPECT_EQ(rest.left.size(), 100000u - 60000u - 4096u);
  EXPECT_EQ(rest.left.back(), source.left.back());
}

TEST_F(PCMStreamTest, RenderStopsAfter128Passes) {
  open(1);
  ScriptedSource source = tone(100000);
  source.pullLimit = 1;
  uint32_t produced = 0;
  uint32_t flags = 0;
  // 2048 priming frames at one frame per pull take 16 renders of 128 pulls.
  for (int render = 0; render < 16; ++render) {
    const int before = source.pulls;
    ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
    EXPECT_EQ(produced, 0u) << render;
    EXPECT_EQ(source.pulls - before, 128) << render;
  }
  ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 4096, &produced, &flags), 1u);
  EXPECT_EQ(produced, 128u);
  EXPECT_EQ(flags, uint32_t{HNPCMRenderFirstOutput});
  EXPECT_EQ(HNPCMStreamChannel(stream_, 0)[127], source.left[127]);
}

TEST_F(PCMStreamTest, FailingOrOverdeliveringSourceFailsTheRender) {
  open(2);
  ScriptedSource failing = tone(10000);
  failing.fail = true;
  ScriptedSource greedy = tone(10000);
  greedy.overDeliver = true;
  for (ScriptedSource* source : {&failing, &greedy}) {
    uint32_t produced = 5;
    uint32_t flags = 5;
    EXPECT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, source, 512, &produced, &flags), 0u);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(flags, 0u);
  }
}

TEST_F(PCMStreamTest, RenderDoesNotTouchTheHeap) {
  ASSERT_TRUE(harmonova::testing::AllocationCounter::hooksInstalled());
  open(2);
  ScriptedSource source = tone(30000);
  source.pullLimit = 700;
  source.seekAtPull = 12;  // a reset on the render thread as well
  source.seekTo = 100;
  uint32_t produced = 0;
  uint32_t flags = 0;
  std::vector<float> buffer(2 * 1024);
  harmonova::testing::AllocationCounter counter;
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(HNPCMStreamRender(stream_, ScriptedSource::pull, &source, 1024, &produced, &flags), 1u);
    } else {
      ASSERT_EQ(HNPCMStreamRenderInterleaved(stream_, ScriptedSource::pullInterleaved, &source, buffer.data(), 1024,
                                             &produced, &flags),
                1u);
    }
  }
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.frees(), 0u);
  EXPECT_NE(flags & HNPCMRenderFinished, 0u);  // the whole path ran, flush included
}

}  // namespace
