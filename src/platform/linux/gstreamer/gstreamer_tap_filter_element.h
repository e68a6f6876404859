// The "harmonovatap" GStreamer element: plays one GstAudioTap (the effects
// engine behind it) over the audio that passes, in place.
//
// It sits in playbin's audio filter after a conversion to 32-bit float,
// interleaved, 1 or 2 channels. On its streaming thread it prepares the tap
// with the negotiated format (and again after a format change), runs one tap
// cycle per block of the buffer (at most kTapMaxFrames frames), with the start
// of stream flagged on the first pull after a flush or a new segment, drains the
// tap at the end of the stream with the end flag, and unprepares the tap when
// the element stops. The tap's output replaces the buffer's samples: buffers
// are shortened or dropped while the tap primes, re-stamped so that each output
// frame keeps the time of its source frame, and the tap's remaining frames
// leave in one extra buffer before the end of stream. Nothing on the streaming
// thread takes a lock, waits or allocates, except when the format changes, a
// tap is swapped in, or downstream still holds the previous end-of-stream buffer.
//
// Without a tap (or with a tap not made by GstAudioTapFactory) buffers pass
// untouched.
#pragma once

#include <cstdint>

#include "platform/audio_mix.h"

typedef struct _GstElement GstElement;

namespace harmonova {

// The largest block a tap cycle is asked for; also the most frames the tap can
// still hold at the end of the stream.
inline constexpr std::int64_t kTapMaxFrames = 16384;

// The factory name, registered by registerTapFilterElement().
inline constexpr const char* kTapFilterElementName = "harmonovatap";

// Registers the element in this process. After gst_init(); idempotent; any thread.
void registerTapFilterElement();

// setTapFilterTap()
//
// Main thread. From its next buffer on, `element` (a "harmonovatap") plays
// `tap`, or none; the element keeps its own reference until the next tap
// replaces it or the element goes away. The tap that played before is
// unprepared and released on the streaming thread.
void setTapFilterTap(GstElement* element, const AudioProcessingTapRef& tap);

}  // namespace harmonova
