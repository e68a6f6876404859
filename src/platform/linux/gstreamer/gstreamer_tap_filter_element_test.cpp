#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DSP/dsp_core.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "testing/allocation_counter.h"
#include "testing/linux/engine_tap.h"
#include "testing/linux/sample_capture.h"

namespace harmonova {
namespace {

using testing::SampleCapture;

constexpr int kRate = 44100;
constexpr int kBlock = 1024;

// A tap that records every callback and halves the audio it passes on.
class RecordingTap {
 public:
  struct Cycle {
    std::int64_t framesAsked = 0;
    std::uint32_t flags = 0;
    std::int64_t delivered = 0;
    std::uint32_t pullFlags = 0;
  };

  RecordingTap() {
    AudioProcessingTapCallbacks callbacks;
    callbacks.clientInfo = this;
    callbacks.init = [](AudioProcessingTap*, void* info, void** storage) { *storage = info; };
    callbacks.finalize = [](AudioProcessingTap* tap) { self(tap).finalized.fetch_add(1); };
    callbacks.prepare = [](AudioProcessingTap* tap, std::int64_t frames, const AudioStreamFormat* streamFormat) {
      RecordingTap& r = self(tap);
      std::lock_guard lock(r.mutex);
      r.events.push_back("prepare");
      r.maxFrames = frames;
      r.format = *streamFormat;
    };
    callbacks.unprepare = [](AudioProcessingTap* tap) {
      RecordingTap& r = self(tap);
      std::lock_guard lock(r.mutex);
      r.events.push_back("unprepare");
    };
    callbacks.process = [](AudioProcessingTap* tap, std::int64_t frames, std::uint32_t flags, AudioBufferList* list,
                           std::int64_t* framesOut, std::uint32_t* flagsOut) {
      RecordingTap& r = self(tap);
      Cycle cycle{frames, flags, 0, 0};
      tap->sourceAudio(frames, list, &cycle.pullFlags, &cycle.delivered);
      auto* samples = static_cast<float*>(list->buffers[0].data);
      for (std::int64_t i = 0; i < cycle.delivered * 2; ++i) samples[i] *= 0.5f;
      *framesOut = cycle.delivered;
      *flagsOut = cycle.pullFlags;
      std::lock_guard lock(r.mutex);
      r.cycles.push_back(cycle);
    };
    tap_ = AudioProcessingTapRef::adopt(GstAudioTap::create(callbacks));
  }

  [[nodiscard]] const AudioProcessingTapRef& tap() const { return tap_; }
  void drop() { tap_.reset(); }

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<Cycle> cycles;
  std::int64_t maxFrames = 0;
  AudioStreamFormat format;
  std::atomic<int> finalized{0};

 private:
  static RecordingTap& self(AudioProcessingTap* tap) { return *static_cast<RecordingTap*>(tap->storage()); }
  AudioProcessingTapRef tap_;
};

// audiotestsrc (a 441 Hz stereo sine, 1024-frame buffers) ! harmonovatap ! capture.
class TonePipeline {
 public:
  explicit TonePipeline(int buffers) {
    ensureGStreamer();
    const std::string description =
        "audiotestsrc wave=sine freq=441 volume=0.5 samplesperbuffer=" + std::to_string(kBlock) +
        " num-buffers=" + std::to_string(buffers) + " ! audio/x-raw,format=F32LE,layout=interleaved,rate=" +
        std::to_string(kRate) + ",channels=2 ! " + kTapFilterElementName + " name=tap";
    pipeline_ = gst_parse_launch(description.c_str(), nullptr);
    tap_ = gst_bin_get_by_name(GST_BIN(pipeline_), "tap");
    gst_bin_add(GST_BIN(pipeline_), capture.sink());
    gst_element_link(tap_, capture.sink());
  }
  ~TonePipeline() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(tap_);
    gst_object_unref(pipeline_);
  }

  [[nodiscard]] GstElement* tap() const { return tap_; }
  // A new reference.
  [[nodiscard]] GstBus* bus() const { return gst_element_get_bus(pipeline_); }

  // Sets the state and waits for it (or an error); true when reached.
  bool setState(GstState state) {
    gst_element_set_state(pipeline_, state);
    return gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  }
  bool seek(double seconds) {
    return gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                   static_cast<gint64>(seconds * GST_SECOND)) &&
           gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  }
  // Plays to the end of the stream; false on an error or after 10 s.
  bool playToEnd() {
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message != nullptr) gst_message_unref(message);
    gst_object_unref(bus);
    return ended;
  }

  SampleCapture capture;

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* tap_ = nullptr;
};

TEST(TapFilterElement, RunsTheTapOnTheStreamWithTheNegotiatedFormat) {
  RecordingTap recording;
  {
    TonePipeline pipeline(10);
    setTapFilterTap(pipeline.tap(), recording.tap());
    recording.drop();  // the element keeps its own reference
    ASSERT_TRUE(pipeline.playToEnd());

    const SampleCapture::Snapshot out = pipeline.capture.snapshot();
    ASSERT_EQ(out.frames(), 10u * kBlock);
    EXPECT_NEAR(*std::max_element(out.samples.begin(), out.samples.end()), 0.25, 1e-3);  // halved from 0.5

    std::lock_guard lock(recording.mutex);
    EXPECT_EQ(recording.events, std::vector<std::string>{"prepare"});
    EXPECT_EQ(recording.maxFrames, kTapMaxFrames);
    const AudioStreamFormat& f = recording.format;
    EXPECT_EQ(f.sampleRate, kRate);
    EXPECT_EQ(f.formatId, AudioStreamFormat::kLinearPcm);
    EXPECT_EQ(f.formatFlags, AudioStreamFormat::kFlagFloat | AudioStreamFormat::kFlagPacked);
    EXPECT_EQ(f.bytesPerFrame, 8u);
    EXPECT_EQ(f.bytesPerPacket, 8u);
    EXPECT_EQ(f.framesPerPacket, 1u);
    EXPECT_EQ(f.channelsPerFrame, 2u);
    EXPECT_EQ(f.bitsPerChannel, 32u);

    // One cycle per buffer, the first one flagged as the start; then the drain
    // at the end of the stream, which finds nothing left and says so.
    ASSERT_EQ(recording.cycles.size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) {
      const RecordingTap::Cycle& c = recording.cycles[i];
      EXPECT_EQ(c.framesAsked, kBlock) << i;
      EXPECT_EQ(c.delivered, kBlock) << i;
      const std::uint32_t start = i == 0 ? kAudioProcessingTapStartOfStream : 0u;
      EXPECT_EQ(c.flags, start) << i;
      EXPECT_EQ(c.pullFlags, start) << i;
    }
    const RecordingTap::Cycle& drain = recording.cycles.back();
    EXPECT_EQ(drain.flags, kAudioProcessingTapEndOfStream);
    EXPECT_EQ(drain.delivered, 0);
    EXPECT_EQ(drain.pullFlags, kAudioProcessingTapEndOfStream);
    EXPECT_EQ(recording.finalized.load(), 0);
  }
  // Stopping unprepared the tap; the element's end released the last reference.
  EXPECT_EQ(recording.events, (std::vector<std::string>{"prepare", "unprepare"}));
  EXPECT_EQ(recording.finalized.load(), 1);
}

TEST(TapFilterElement, StartsTheStreamAgainAfterAFlushingSeek) {
  RecordingTap recording;
  TonePipeline pipeline(100);
  setTapFilterTap(pipeline.tap(), recording.tap());
  ASSERT_TRUE(pipeline.setState(GST_STATE_PAUSED));
  ASSERT_TRUE(pipeline.seek(1.0));
  ASSERT_TRUE(pipeline.playToEnd());

  std::lock_guard lock(recording.mutex);
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < recording.cycles.size(); ++i) {
    if ((recording.cycles[i].pullFlags & kAudioProcessingTapStartOfStream) != 0) starts.push_back(i);
  }
  // The preroll buffer, then the first buffer after the seek.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], 0u);
  const SampleCapture::Snapshot out = pipeline.capture.snapshot();
  EXPECT_EQ(out.firstPts, GST_SECOND);
}

TEST(TapFilterElement, PassesAudioUntouchedWithoutATapOfItsOwn) {
  // A tap that another factory made cannot be driven here: the element plays
  // nothing rather than something it does not know.
  class ForeignTap final : public AudioProcessingTap {
   public:
    void* storage() const noexcept override { return nullptr; }
    std::int32_t sourceAudio(std::int64_t, AudioBufferList*, std::uint32_t*, std::int64_t*) noexcept override {
      return -1;
    }
    void retain() noexcept override { ++references; }
    void release() noexcept override { --references; }
    int references = 1;
  } foreign;

  for (const bool withForeignTap : {false, true}) {
    TonePipeline pipeline(5);
    if (withForeignTap) setTapFilterTap(pipeline.tap(), AudioProcessingTapRef::adopt(&foreign));
    ASSERT_TRUE(pipeline.playToEnd());
    const SampleCapture::Snapshot out = pipeline.capture.snapshot();
    EXPECT_EQ(out.frames(), 5u * kBlock);
    EXPECT_NEAR(*std::max_element(out.samples.begin(), out.samples.end()), 0.5, 1e-3);
  }
  EXPECT_EQ(foreign.references, 0);
}

TEST(TapFilterElement, TheLastTapWinsAndEveryTapIsReleased) {
  RecordingTap first;
  RecordingTap second;
  {
    TonePipeline pipeline(5);
    setTapFilterTap(pipeline.tap(), first.tap());
    setTapFilterTap(pipeline.tap(), second.tap());
    first.drop();
    EXPECT_EQ(first.finalized.load(), 1);  // never taken, so released at once
    ASSERT_TRUE(pipeline.playToEnd());
    std::lock_guard lock(second.mutex);
    EXPECT_EQ(second.cycles.size(), 6u);
    EXPECT_TRUE(first.cycles.empty());
    // No tap from now on: the element lets the second one go at its next buffer.
    setTapFilterTap(pipeline.tap(), AudioProcessingTapRef());
  }
  second.drop();
  EXPECT_EQ(second.finalized.load(), 1);
}

// Heap use between a buffer entering the element and leaving it, per buffer,
// counted on the streaming thread.
struct HeapUse {
  static GstPadProbeReturn enter(GstPad*, GstPadProbeInfo*, gpointer) {
    counter().emplace();
    return GST_PAD_PROBE_OK;
  }
  static GstPadProbeReturn leave(GstPad*, GstPadProbeInfo*, gpointer self) {
    auto& use = *static_cast<HeapUse*>(self);
    if (counter()) {
      const std::size_t events = counter()->allocations() + counter()->frees();
      counter().reset();
      use.perBuffer[use.buffers.fetch_add(1) % kMaxBuffers] = events;
    }
    return GST_PAD_PROBE_OK;
  }
  static std::optional<testing::AllocationCounter>& counter() {
    static thread_local std::optional<testing::AllocationCounter> c;
    return c;
  }

  static constexpr std::size_t kMaxBuffers = 256;
  std::atomic<std::size_t> buffers{0};
  std::array<std::size_t, kMaxBuffers> perBuffer{};
};

// The effects engine's own tap, all effects and the pitch shifter on: once
// prepared, no buffer makes the element (or the engine) touch the heap.
TEST(TapFilterElement, PlaysTheEngineWithoutTouchingTheHeap) {
  if (!testing::AllocationCounter::hooksInstalled()) GTEST_SKIP() << "no allocation hooks in this build";
  HNDSPEngine* engine = HNDSPCreate();
  const float gains[5] = {3, -2, 4, 1, -5};
  ASSERT_EQ(HNDSPConfigurePitch(engine, 1, gains, 5, -3.0f, 0.4f, 0.3f, 1, 1.5f, 1), 1u);
  AudioProcessingTapRef tap = testing::engineTap(engine);
  ASSERT_TRUE(tap);
  HeapUse use;
  {
    TonePipeline pipeline(200);
    setTapFilterTap(pipeline.tap(), tap);
    GstPad* sink = gst_element_get_static_pad(pipeline.tap(), "sink");
    GstPad* src = gst_element_get_static_pad(pipeline.tap(), "src");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &HeapUse::enter, nullptr, nullptr);
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, &HeapUse::leave, &use, nullptr);
    gst_object_unref(sink);
    gst_object_unref(src);
    ASSERT_TRUE(pipeline.playToEnd());
  }
  EXPECT_GT(HNDSPReadMetrics(engine).pitchProcessedFrames, 0u);
  HNDSPRelease(engine);
  // The first buffers prime the engine (and drop) and the first one prepares it.
  const std::size_t left = std::min(use.buffers.load(), HeapUse::kMaxBuffers);
  ASSERT_GT(left, 100u);
  for (std::size_t i = 1; i < left; ++i) EXPECT_EQ(use.perBuffer[i], 0u) << "buffer " << i;
}

// The main thread hands taps over while the streaming thread plays them: every
// tap is released exactly once, the stream never stops, and (under
// ThreadSanitizer) the hand-over races with nothing.
TEST(TapFilterStress, TapsChangeHandsWhileTheStreamRuns) {
  std::vector<std::unique_ptr<RecordingTap>> taps;
  for (int i = 0; i < 3; ++i) taps.push_back(std::make_unique<RecordingTap>());
  {
    TonePipeline pipeline(600);
    ASSERT_TRUE(pipeline.setState(GST_STATE_PLAYING));
    GstBus* bus = pipeline.bus();
    int swaps = 0;
    for (bool ended = false; !ended; ++swaps) {
      const int pick = swaps % 4;  // each tap in turn, then none
      setTapFilterTap(pipeline.tap(), pick < 3 ? taps[pick]->tap() : AudioProcessingTapRef());
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, GST_MSECOND / 10, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (message != nullptr) {
        EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
        gst_message_unref(message);
        ended = true;
      }
    }
    gst_object_unref(bus);
    EXPECT_GT(swaps, 10);
    EXPECT_EQ(pipeline.capture.snapshot().endOfStream, true);
  }
  for (auto& tap : taps) {
    tap->drop();
    EXPECT_EQ(tap->finalized.load(), 1);
  }
}

}  // namespace
}  // namespace harmonova
