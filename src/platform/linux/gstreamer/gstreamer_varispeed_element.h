// The "harmonovavarispeed" GStreamer element: plays a segment's rate by
// resampling, so the pitch follows the rate (what a varispeed control does),
// where scaletempo would keep the pitch.
//
// With "preserve-pitch" off and a segment rate r other than 1 it resamples the
// audio (32-bit float, interleaved) by 1/r with GStreamer's own resampler and
// sends the segment on at rate 1 with the rate moved into its applied rate, as
// scaletempo does: stream time and positions stay right and nothing after it
// (scaletempo included) sees a rate to apply. Otherwise it passes everything
// through untouched. The property is read at each new segment, so a change
// takes effect with the next (flushing) seek.
#pragma once

#include <cstdint>

typedef struct _GstElement GstElement;

namespace harmonova {

inline constexpr const char* kVarispeedElementName = "harmonovavarispeed";

// Registers the element in this process. After gst_init(); idempotent; any thread.
void registerVarispeedElement();

}  // namespace harmonova
