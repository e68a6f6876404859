// SampleCapture: an audio sink for tests that keeps what reaches it, as
// interleaved 32-bit float samples, without waiting on the clock
// (`fakesink sync=false`), so a 5 s file plays in milliseconds.
//
// A flush (a seek) forgets what came before: the capture then holds what was
// rendered since. Buffers arrive on the streaming thread; snapshot() may be
// called from any thread.
//
//   SampleCapture capture;
//   g_object_set(playbin, "audio-sink", capture.sink(), nullptr);
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace harmonova::testing {

class SampleCapture {
 public:
  struct Snapshot {
    std::vector<float> samples;  // interleaved
    int channels = 0;
    int rate = 0;
    // Of the first buffer since the start or the last flush.
    GstClockTime firstPts = GST_CLOCK_TIME_NONE;
    std::size_t buffers = 0;
    bool endOfStream = false;

    [[nodiscard]] std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    // One channel's samples.
    [[nodiscard]] std::vector<float> channel(int index) const;
  };

  SampleCapture();
  ~SampleCapture();
  SampleCapture(const SampleCapture&) = delete;
  SampleCapture& operator=(const SampleCapture&) = delete;

  // The sink (a bin converting to 32-bit float). The capture keeps its own reference.
  [[nodiscard]] GstElement* sink() const { return bin_; }

  [[nodiscard]] Snapshot snapshot() const;

 private:
  static void onHandoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer self);
  static GstPadProbeReturn onEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  GstElement* bin_ = nullptr;
  mutable std::mutex mutex_;
  Snapshot data_;  // guarded by mutex_
};

// The strongest frequency of `samples` (one channel at `rate` Hz), in Hz, from
// the spacing of its upward zero crossings; 0 when it has fewer than two.
// Meant for clean tones, where it is accurate to well under 1 %.
[[nodiscard]] double toneFrequency(const std::vector<float>& samples, int rate);

}  // namespace harmonova::testing
