/*
 * Resamples raw audio inside a GstBaseTransform, so that a segment's rate changes both speed and
 * pitch. A segment event chooses between passing through and resampling, builds the resampler and
 * rewrites the segment for the elements after this one. While resampling, each buffer is sized,
 * converted and stamped on a timeline that starts at the segment's first usable buffer. New caps
 * rebuild the resampler too, since it depends on the sample rate as well as the segment rate. The
 * callbacks share one VarispeedState per element.
 */
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"

#include <gst/audio/audio.h>
#include <gst/base/gstbasetransform.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/gst_buffer_mapping.h"
#include "platform/linux/gstreamer/gstreamer_audio_run_timestamps.h"

GST_DEBUG_CATEGORY_STATIC(harmonova_varispeed_debug);
#define GST_CAT_DEFAULT harmonova_varispeed_debug

namespace {

using harmonova::GOwned;
using Resampler = GOwned<GstAudioResampler, gst_audio_resampler_free>;

enum { kPropertyPreservePitch = 1 };

struct VarispeedState {
  // Atomic because an application thread may set it while the streaming thread reads it.
  std::atomic<bool> preservePitch{true};
  GstAudioInfo info;
  bool formatKnown = false;
  // Null while there is nothing to resample: no format yet, or a scale of 1.
  Resampler resampler;
  // The segment rate this element applies (1: none), and the segment it came with.
  double scale = 1;
  GstSegment segment;
  // Output timeline of the current segment.
  bool restart = true;
  GstClockTime outBase = GST_CLOCK_TIME_NONE;
  std::uint64_t outFrames = 0;

  // Replaces the resampler, and with it the samples the old one still held. True with a null
  // resampler means that none is needed; false means that GStreamer could not make one.
  bool makeResampler() {
    resampler.reset();
    if (!formatKnown || scale == 1) return true;
    const int rate = GST_AUDIO_INFO_RATE(&info);
    // The speed-up comes from declaring a higher input rate: at 44100 Hz and scale 1.5 the input
    // counts as 66150 Hz, so three input frames become two output frames.
    const auto inRate = static_cast<gint>(std::lround(rate * scale));
    const GOwned<GstStructure, gst_structure_free> options(gst_structure_new_empty("varispeed"));
    gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_QUALITY_DEFAULT,
                                            inRate, rate, options.get());
    resampler.reset(gst_audio_resampler_new(GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_FLAG_VARIABLE_RATE,
                                            GST_AUDIO_FORMAT_F32, GST_AUDIO_INFO_CHANNELS(&info), inRate, rate,
                                            options.get()));
    return resampler != nullptr;
  }
};

}  // namespace

// GObject allocates this struct without running C++ constructors, so the C++ members live in a
// separate state that init creates and finalize deletes. The parent must stay first, because the
// casts rely on both having the same address.
struct HarmonovaVarispeed {
  GstBaseTransform parent;
  VarispeedState* state;
};

struct HarmonovaVarispeedClass {
  GstBaseTransformClass parent;
};

G_DEFINE_TYPE(HarmonovaVarispeed, harmonova_varispeed, GST_TYPE_BASE_TRANSFORM)

namespace {

VarispeedState& stateOf(gpointer object) { return *reinterpret_cast<HarmonovaVarispeed*>(object)->state; }

// The first caps normally precede the first segment, so the scale is still 1 and the segment event
// makes the resampler. A format change during a scaled segment rebuilds it here.
gboolean varispeedSetCaps(GstBaseTransform* base, GstCaps* incaps, GstCaps*) {
  VarispeedState& s = stateOf(base);
  s.formatKnown = gst_audio_info_from_caps(&s.info, incaps);
  return s.formatKnown && s.makeResampler();
}

gboolean varispeedSinkEvent(GstBaseTransform* base, GstEvent* event) {
  VarispeedState& s = stateOf(base);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* in = nullptr;
    gst_event_parse_segment(event, &in);
    gst_segment_copy_into(in, &s.segment);
    // Reverse playback and segments not in time format keep their rate and pass through.
    const bool resample = !s.preservePitch.load() && in->format == GST_FORMAT_TIME && in->rate > 0 && in->rate != 1.0;
    s.scale = resample ? in->rate : 1.0;
    s.restart = true;
    gst_base_transform_set_passthrough(base, !resample);
    if (!s.makeResampler()) s.scale = 1;
    GST_DEBUG_OBJECT(base, "segment rate %f: %s", in->rate, s.resampler ? "resampling" : "passing through");
    if (resample) {
      GstSegment out;
      gst_segment_copy_into(in, &out);
      // From 10 s to 16 s at rate 1.5, stop becomes 10 + 6 / 1.5 = 14 s. If the segment's time is
      // 10 s, output time 12 s still maps to stream time 10 + 2 * 1.5 = 13 s.
      out.rate = 1.0;
      out.applied_rate = in->applied_rate * in->rate;
      if (GST_CLOCK_TIME_IS_VALID(in->stop)) {
        out.stop = in->start + static_cast<GstClockTime>((in->stop - in->start) / in->rate);
      }
      if (GST_CLOCK_TIME_IS_VALID(in->duration)) out.duration = static_cast<GstClockTime>(in->duration / in->rate);
      out.position = out.start;
      GstEvent* replaced = gst_event_new_segment(&out);
      // The same sequence number keeps the segment tied to the seek that caused it.
      gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
      // Releases the old event, which owns the segment that in points to, so in must not be read
      // after this.
      gst_event_take(&event, replaced);
    }
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    s.restart = true;
    // Clears the filter's history, so that audio from before the flush does not sound after it.
    if (s.resampler) gst_audio_resampler_reset(s.resampler.get());
  }
  return GST_BASE_TRANSFORM_CLASS(harmonova_varispeed_parent_class)->sink_event(base, event);
}

// Tells the base class how much output to allocate. The resampler gives the count, because it
// depends on the samples kept from earlier buffers and not only on this size.
gboolean varispeedTransformSize(GstBaseTransform* base, GstPadDirection direction, GstCaps*, gsize size, GstCaps*,
                                gsize* othersize) {
  VarispeedState& s = stateOf(base);
  if (!s.formatKnown || s.resampler == nullptr || direction != GST_PAD_SINK) {
    *othersize = size;
    return TRUE;
  }
  const gsize bpf = GST_AUDIO_INFO_BPF(&s.info);
  *othersize = gst_audio_resampler_get_out_frames(s.resampler.get(), size / bpf) * bpf;
  return TRUE;
}

GstFlowReturn varispeedTransform(GstBaseTransform* base, GstBuffer* in, GstBuffer* out) {
  VarispeedState& s = stateOf(base);
  if (s.resampler == nullptr) return GST_FLOW_NOT_NEGOTIATED;
  const gsize bpf = GST_AUDIO_INFO_BPF(&s.info);
  const int rate = GST_AUDIO_INFO_RATE(&s.info);
  gsize outFrames = 0;
  {
    const harmonova::GstBufferMapping inMap(in, GST_MAP_READ);
    const harmonova::GstBufferMapping outMap(out, GST_MAP_WRITE);
    if (!inMap || !outMap) return GST_FLOW_ERROR;
    const gsize inFrames = inMap.size() / bpf;
    // Capped by the room in the output buffer, so that the resampler cannot write past its end.
    outFrames = std::min<gsize>(gst_audio_resampler_get_out_frames(s.resampler.get(), inFrames), outMap.size() / bpf);
    gpointer inPlanes[1] = {inMap.data()};
    gpointer outPlanes[1] = {outMap.data()};
    gst_audio_resampler_resample(s.resampler.get(), inPlanes, inFrames, outPlanes, outFrames);
  }
  gst_buffer_set_size(out, static_cast<gssize>(outFrames * bpf));

  // The output keeps the stream's time: a source time t plays at
  // start + (t - start) / rate, which the rate-1 segment sends on unchanged.
  if (s.restart && GST_BUFFER_PTS_IS_VALID(in) && GST_BUFFER_PTS(in) >= s.segment.start) {
    // With start at 10 s and scale 1.5, a first buffer at 13 s gives a base of 12 s. The check
    // above keeps the unsigned subtraction from wrapping; a buffer that fails it leaves restart
    // set for the next one.
    s.outBase = s.segment.start + static_cast<GstClockTime>((GST_BUFFER_PTS(in) - s.segment.start) / s.scale);
    s.outFrames = 0;
    s.restart = false;
  }
  harmonova::stampRun(out, s.outBase, s.outFrames, outFrames, rate);
  s.outFrames += outFrames;
  return GST_FLOW_OK;
}

// outBase and outFrames need no reset, since restart replaces both. The property keeps its value
// across a stop.
gboolean varispeedStop(GstBaseTransform* base) {
  VarispeedState& s = stateOf(base);
  s.resampler.reset();
  s.formatKnown = false;
  s.scale = 1;
  s.restart = true;
  return TRUE;
}

void varispeedSetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id == kPropertyPreservePitch) {
    stateOf(object).preservePitch.store(g_value_get_boolean(value));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void varispeedGetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id == kPropertyPreservePitch) {
    g_value_set_boolean(value, stateOf(object).preservePitch.load());
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

void varispeedFinalize(GObject* object) {
  delete reinterpret_cast<HarmonovaVarispeed*>(object)->state;
  G_OBJECT_CLASS(harmonova_varispeed_parent_class)->finalize(object);
}

}  // namespace

static void harmonova_varispeed_class_init(HarmonovaVarispeedClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = varispeedSetProperty;
  object->get_property = varispeedGetProperty;
  object->finalize = varispeedFinalize;
  // This default must match the initial preservePitch in VarispeedState: GObject does not apply it
  // at construction.
  g_object_class_install_property(
      object, kPropertyPreservePitch,
      g_param_spec_boolean("preserve-pitch", "Preserve pitch", "Leave the segment rate to a later element", TRUE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  // Both pads share these caps, because resampling here changes the number of frames and not the
  // declared sample rate.
  const char* caps = "audio/x-raw, format=(string)" GST_AUDIO_NE(F32) ", layout=(string)interleaved, "
                     "rate=(int)[1, MAX], channels=(int)[1, MAX]";
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, gst_caps_from_string(caps)));
  gst_element_class_add_pad_template(
      element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_from_string(caps)));
  gst_element_class_set_static_metadata(element, "Harmonova varispeed", "Filter/Effect/Audio",
                                        "Plays the segment rate by resampling", "Harmonova");
  GstBaseTransformClass* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->set_caps = varispeedSetCaps;
  transform->sink_event = varispeedSinkEvent;
  transform->transform_size = varispeedTransformSize;
  transform->transform = varispeedTransform;
  transform->stop = varispeedStop;
}

static void harmonova_varispeed_init(HarmonovaVarispeed* self) {
  self->state = new VarispeedState;
  gst_segment_init(&self->state->segment, GST_FORMAT_TIME);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}

namespace harmonova {

void registerVarispeedElement() {
  GST_DEBUG_CATEGORY_INIT(harmonova_varispeed_debug, kVarispeedElementName, 0, "Harmonova varispeed");
  // Without a rank, autoplugging does not pick this element; it has to be asked for by name.
  gst_element_register(nullptr, kVarispeedElementName, GST_RANK_NONE, harmonova_varispeed_get_type());
}

}  // namespace harmonova
