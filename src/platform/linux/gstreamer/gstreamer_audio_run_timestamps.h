// stampRun(): the times of an audio buffer that an element made anew (resampled,
// or rewritten by a tap) and that continues a run of frames it sends on.
//
// Each buffer's start and duration come from the frame counts of the run, not
// from the previous buffer, so rounding never adds up along the run. The byte
// offsets no longer match the source's and are cleared.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace harmonova {

// `buffer` holds `frames` frames at `rate`, following `emitted` frames of a run
// that started at `base`; with no known base the times stay as they are.
inline void stampRun(GstBuffer* buffer, GstClockTime base, std::uint64_t emitted, std::uint64_t frames,
                     int rate) noexcept {
  if (GST_CLOCK_TIME_IS_VALID(base)) {
    GST_BUFFER_PTS(buffer) = base + gst_util_uint64_scale_int(emitted, GST_SECOND, rate);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(emitted + frames, GST_SECOND, rate) -
                                  gst_util_uint64_scale_int(emitted, GST_SECOND, rate);
  }
  GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
  GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET_NONE;
}

}  // namespace harmonova
