#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/gstreamer/gstreamer_audio_run_timestamps.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"

GST_DEBUG_CATEGORY_STATIC(harmonova_tap_filter_debug);
#define GST_CAT_DEFAULT harmonova_tap_filter_debug

namespace harmonova {
namespace {

constexpr std::size_t kBytesPerSample = sizeof(float);

// The pending slot's value for "no tap from now on" (null means "no change").
GstAudioTap* noTap() {
  static char marker;
  return reinterpret_cast<GstAudioTap*>(&marker);
}

// Everything the element keeps. `pending` is the one field both threads touch;
// the rest belongs to the streaming side (the streaming thread, or a thread
// changing the element's state while no data flows).
struct TapFilterState {
  std::atomic<GstAudioTap*> pending{nullptr};

  GstAudioTap* active = nullptr;
  std::uint32_t channels = 0;
  int rate = 0;
  GstAudioTapSource source;
  // The next buffer starts a new run of the stream (after start, a flush or a segment).
  bool discontinuity = true;
  // The first buffer after a discontinuity still has to leave.
  bool markDiscont = true;
  GstClockTime basePts = GST_CLOCK_TIME_NONE;
  std::uint64_t emitted = 0;
  // Made with the format, so the drain at the end of the stream allocates nothing.
  GOwned<GstBuffer, gst_buffer_unref> tail;

  [[nodiscard]] std::size_t bytesPerFrame() const noexcept { return channels * kBytesPerSample; }

  void prepareActive() noexcept {
    if (active != nullptr && channels != 0) active->prepare(kTapMaxFrames, channels, rate);
  }

  // Takes (and prepares) the tap handed over since the last buffer; false when
  // there was none.
  bool adoptPending() noexcept {
    GstAudioTap* next = pending.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr) return false;
    if (active != nullptr) active->release();
    active = next == noTap() ? nullptr : next;
    discontinuity = true;
    prepareActive();
    return true;
  }

  void stamp(GstBuffer* buffer, std::uint64_t frames) noexcept {
    stampRun(buffer, basePts, emitted, frames, rate);
    if (markDiscont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    markDiscont = false;
    emitted += frames;
  }

  // Runs tap cycles over the source until it is used up (or the tap stops
  // taking frames), writing the output from `output` on. Returns the frames
  // written, never more than `capacity`.
  std::int64_t render(float* output, std::int64_t capacity) noexcept {
    std::int64_t written = 0;
    // Each cycle either takes source frames or, while draining, gives frames
    // out; a bounded loop guards against a tap that does neither.
    for (int cycle = 0; cycle < 1024 && written < capacity; ++cycle) {
      const std::int64_t before = source.frameCount;
      const std::int64_t ask = std::min(source.ending ? capacity - written : source.frameCount, kTapMaxFrames);
      if (ask <= 0) break;
      float* at = output + written * channels;
      std::int64_t produced = 0;
      const float* result = active->process(ask, source, at, &produced);
      if (produced > 0 && result != at) std::memmove(at, result, static_cast<std::size_t>(produced) * bytesPerFrame());
      written += produced;
      if (produced == 0 && source.frameCount == before) break;
    }
    return written;
  }
};

}  // namespace
}  // namespace harmonova

using harmonova::TapFilterState;

struct HarmonovaTapFilter {
  GstAudioFilter parent;
  TapFilterState* state;
};

struct HarmonovaTapFilterClass {
  GstAudioFilterClass parent;
};

G_DEFINE_TYPE(HarmonovaTapFilter, harmonova_tap_filter, GST_TYPE_AUDIO_FILTER)

namespace {

TapFilterState& stateOf(gpointer object) { return *reinterpret_cast<HarmonovaTapFilter*>(object)->state; }

gboolean tapFilterSetup(GstAudioFilter* filter, const GstAudioInfo* info) {
  TapFilterState& s = stateOf(filter);
  s.channels = static_cast<std::uint32_t>(GST_AUDIO_INFO_CHANNELS(info));
  s.rate = GST_AUDIO_INFO_RATE(info);
  s.discontinuity = true;
  if (!s.adoptPending()) s.prepareActive();
  GST_DEBUG_OBJECT(filter, "%u channels at %d Hz, tap %s", s.channels, s.rate, s.active != nullptr ? "set" : "none");
  s.tail.reset(gst_buffer_new_allocate(nullptr, harmonova::kTapMaxFrames * s.bytesPerFrame(), nullptr));
  return s.tail != nullptr;
}

GstFlowReturn tapFilterTransformInPlace(GstBaseTransform* base, GstBuffer* buffer) {
  TapFilterState& s = stateOf(base);
  s.adoptPending();
  if (s.active == nullptr || !s.active->prepared()) return GST_FLOW_OK;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_FLOW_ERROR;
  if (s.discontinuity) {
    s.discontinuity = false;
    s.markDiscont = true;
    s.basePts = GST_BUFFER_PTS(buffer);
    s.emitted = 0;
    s.source.startOfStream = true;
  }
  auto* frames = reinterpret_cast<float*>(map.data);
  const auto frameCount = static_cast<std::int64_t>(map.size / s.bytesPerFrame());
  s.source.frames = frames;
  s.source.frameCount = frameCount;
  s.source.ending = false;
  // Output never overtakes the source: the tap gives out at most the frames
  // it has taken, so writing from the buffer's start is safe.
  const std::int64_t written = s.render(frames, frameCount);
  gst_buffer_unmap(buffer, &map);
  if (written == 0) return GST_BASE_TRANSFORM_FLOW_DROPPED;
  if (written < frameCount) gst_buffer_resize(buffer, 0, static_cast<gssize>(written * s.bytesPerFrame()));
  s.stamp(buffer, static_cast<std::uint64_t>(written));
  return GST_FLOW_OK;
}

// At the end of the stream: the frames the tap still holds leave before the
// end-of-stream event.
void tapFilterDrain(GstBaseTransform* base) {
  TapFilterState& s = stateOf(base);
  s.adoptPending();
  if (s.active == nullptr || !s.active->prepared() || s.discontinuity || s.tail == nullptr) return;
  if (!gst_buffer_is_writable(s.tail.get())) {
    // Downstream still holds the previous drain's buffer.
    s.tail.reset(gst_buffer_new_allocate(nullptr, harmonova::kTapMaxFrames * s.bytesPerFrame(), nullptr));
  }
  GstBuffer* tail = s.tail.get();
  gst_buffer_set_size(tail, static_cast<gssize>(harmonova::kTapMaxFrames * s.bytesPerFrame()));
  GstMapInfo map;
  if (!gst_buffer_map(tail, &map, GST_MAP_WRITE)) return;
  s.source.frames = nullptr;
  s.source.frameCount = 0;
  s.source.ending = true;
  const std::int64_t written = s.render(reinterpret_cast<float*>(map.data), harmonova::kTapMaxFrames);
  gst_buffer_unmap(tail, &map);
  s.source.ending = false;
  s.discontinuity = true;
  if (written == 0) return;
  gst_buffer_set_size(tail, static_cast<gssize>(written * s.bytesPerFrame()));
  GST_BUFFER_FLAGS(tail) = 0;
  s.stamp(tail, static_cast<std::uint64_t>(written));
  gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(base), gst_buffer_ref(tail));
}

gboolean tapFilterSinkEvent(GstBaseTransform* base, GstEvent* event) {
  TapFilterState& s = stateOf(base);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
      s.discontinuity = true;
      break;
    case GST_EVENT_EOS:
      tapFilterDrain(base);
      break;
    default:
      break;
  }
  return GST_BASE_TRANSFORM_CLASS(harmonova_tap_filter_parent_class)->sink_event(base, event);
}

gboolean tapFilterStop(GstBaseTransform* base) {
  TapFilterState& s = stateOf(base);
  s.adoptPending();
  if (s.active != nullptr) s.active->unprepare();
  s.channels = 0;
  s.rate = 0;
  s.discontinuity = true;
  s.tail.reset();
  return TRUE;
}

void tapFilterFinalize(GObject* object) {
  TapFilterState* s = reinterpret_cast<HarmonovaTapFilter*>(object)->state;
  harmonova::GstAudioTap* pending = s->pending.exchange(nullptr);
  if (pending != nullptr && pending != harmonova::noTap()) pending->release();
  if (s->active != nullptr) s->active->release();
  delete s;
  G_OBJECT_CLASS(harmonova_tap_filter_parent_class)->finalize(object);
}

}  // namespace

static void harmonova_tap_filter_class_init(HarmonovaTapFilterClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tapFilterFinalize;
  const harmonova::GOwned<GstCaps, gst_caps_unref> caps(
      gst_caps_from_string("audio/x-raw, format=(string)" GST_AUDIO_NE(F32) ", layout=(string)interleaved, "
                           "rate=(int)[1, MAX], channels=(int)[1, 2]"));
  gst_audio_filter_class_add_pad_templates(GST_AUDIO_FILTER_CLASS(klass), caps.get());
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Harmonova audio tap", "Filter/Effect/Audio",
                                        "Runs the audio effects engine over the stream", "Harmonova");
  GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->transform_ip = tapFilterTransformInPlace;
  transform->sink_event = tapFilterSinkEvent;
  transform->stop = tapFilterStop;
  transform->passthrough_on_same_caps = FALSE;
  GST_AUDIO_FILTER_CLASS(klass)->setup = tapFilterSetup;
}

static void harmonova_tap_filter_init(HarmonovaTapFilter* self) { self->state = new TapFilterState; }

namespace harmonova {

void registerTapFilterElement() {
  GST_DEBUG_CATEGORY_INIT(harmonova_tap_filter_debug, kTapFilterElementName, 0, "Harmonova audio tap");
  gst_element_register(nullptr, kTapFilterElementName, GST_RANK_NONE, harmonova_tap_filter_get_type());
}

void setTapFilterTap(GstElement* element, const AudioProcessingTapRef& tap) {
  auto* ours = dynamic_cast<GstAudioTap*>(tap.get());
  if (ours != nullptr) ours->retain();
  GstAudioTap* replaced = stateOf(element).pending.exchange(ours != nullptr ? ours : noTap());
  // A tap the streaming side never took was never prepared.
  if (replaced != nullptr && replaced != noTap()) replaced->release();
}

}  // namespace harmonova
