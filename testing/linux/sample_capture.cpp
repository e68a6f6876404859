/*
 * Collects decoded audio from a fakesink inside a bin. The handoff signal appends each buffer's
 * samples, and a pad probe watches the same pad for flushes and end of stream. Both write one
 * Snapshot under the mutex, and readers receive a copy of it.
 */
#include "testing/linux/sample_capture.h"

#include <gst/audio/audio.h>

#include <stdexcept>

#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova::testing {

std::vector<float> SampleCapture::Snapshot::channel(int index) const {
  std::vector<float> out;
  if (channels == 0) return out;
  out.reserve(frames());
  // Steps over whole frames: with two channels, index 1 picks samples 1, 3, 5 and so on. The index
  // must be from 0 to channels - 1.
  for (std::size_t i = static_cast<std::size_t>(index); i < samples.size(); i += channels) out.push_back(samples[i]);
  return out;
}

SampleCapture::SampleCapture() {
  ensureGStreamer();
  GError* error = nullptr;
  bin_ = gst_parse_bin_from_description(
      "audioconvert ! audio/x-raw,format=" GST_AUDIO_NE(F32) ",layout=interleaved ! "
      "fakesink name=capture sync=false signal-handoffs=true",
      TRUE, &error);
  if (bin_ == nullptr) {
    g_clear_error(&error);
    throw std::runtime_error("cannot build the capture sink");
  }
  // A new bin has a floating reference. Sinking it makes this object an owner, so the bin survives
  // being added to and dropped by a playbin.
  gst_object_ref_sink(bin_);
  GstElement* fakesink = gst_bin_get_by_name(GST_BIN(bin_), "capture");
  g_signal_connect(fakesink, "handoff", G_CALLBACK(onHandoff), this);
  GstPad* pad = gst_element_get_static_pad(fakesink, "sink");
  // Flush events are not covered by the downstream event mask, so they have to be asked for by
  // name.
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                    onEvent, this, nullptr);
  gst_object_unref(pad);
  gst_object_unref(fakesink);
}

SampleCapture::~SampleCapture() {
  // Stops the streaming thread first, since the callbacks use this object through a raw pointer.
  gst_element_set_state(bin_, GST_STATE_NULL);
  gst_object_unref(bin_);
}

SampleCapture::Snapshot SampleCapture::snapshot() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void SampleCapture::onHandoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer self) {
  auto& capture = *static_cast<SampleCapture*>(self);
  GstAudioInfo info;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  const bool known = caps != nullptr && gst_audio_info_from_caps(&info, caps);
  if (caps != nullptr) gst_caps_unref(caps);
  GstMapInfo map;
  if (!known || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  const auto* samples = reinterpret_cast<const float*>(map.data);
  std::lock_guard lock(capture.mutex_);
  capture.data_.channels = GST_AUDIO_INFO_CHANNELS(&info);
  capture.data_.rate = GST_AUDIO_INFO_RATE(&info);
  if (capture.data_.buffers++ == 0) capture.data_.firstPts = GST_BUFFER_PTS(buffer);
  capture.data_.samples.insert(capture.data_.samples.end(), samples, samples + map.size / sizeof(float));
  gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn SampleCapture::onEvent(GstPad*, GstPadProbeInfo* info, gpointer self) {
  auto& capture = *static_cast<SampleCapture*>(self);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  std::lock_guard lock(capture.mutex_);
  if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
    // Also resets the buffer count and endOfStream, so the next buffer sets firstPts anew.
    capture.data_ = Snapshot{};
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    capture.data_.endOfStream = true;
  }
  return GST_PAD_PROBE_OK;
}

double toneFrequency(const std::vector<float>& samples, int rate) {
  // Crossing positions interpolated between the two samples around each one.
  double first = -1;
  double last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // From -0.25 at index 10 to 0.75 at index 11 the crossing lies at 10.25. The divisor cannot
      // be zero, as one sample is below zero and the other is not.
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (crossings++ == 0) first = at;
      last = at;
    }
  }
  if (crossings < 2) return 0;
  // N crossings span N - 1 periods: 11 crossings over 1000 samples at 44100 Hz give 441 Hz.
  return (crossings - 1) * static_cast<double>(rate) / (last - first);
}

}  // namespace harmonova::testing
