// The audio tap: puts one effects engine into one track of the player's audio
// path through the platform's audio processing tap.
//
// The tap accepts linear PCM in native byte order, 1 or 2 channels, interleaved
// or not, as 32- or 64-bit float or 16- or 32-bit signed integer samples. It
// converts each render cycle between that format and 32-bit float planes and runs
// them through a latency-hiding stream (pcm_stream.h), so the output stays aligned
// with the track. Interleaved 32-bit float (what the Linux player always
// negotiates) skips the planes: the stream runs in place in the buffer the
// platform hands to `process`, and the tap returns that same buffer. Whenever it cannot process (a format it does not accept, a
// failed preparation, a failed cycle) the audio passes through unchanged and the
// engine reports the failure as its unavailable reason.
//
// The platform calls the tap's callbacks, never two at a time: prepare and
// unprepare on its own threads, process on the audio render thread. Processing
// never locks, waits or allocates; everything is sized in prepare.
#pragma once

#include <cstdint>

#include "DSP/dsp_core.h"
#include "platform/audio_processing_tap.h"

extern "C" {

// HNNativeAudioTapCreate()
//
// Main thread. A new post-effects tap over `engine`, made by `factory`, with one
// reference owned by the caller (release it once the player holds its own). The
// tap holds one engine reference, given back when the platform finalises the
// tap. Null when the engine or the factory is null, or allocation or the
// factory's creation fails (the engine's reference count is then unchanged).
//   AudioProcessingTap* tap = HNNativeAudioTapCreate(engine, &tapFactory);
harmonova::AudioProcessingTap* HNNativeAudioTapCreate(
    HNDSPEngine* engine, harmonova::AudioProcessingTapFactory* factory) noexcept;

}  // extern "C"

namespace harmonova::internal {

// Sample conversions of the tap, exposed for tests. To float: integers are
// scaled by 2^-15 or 2^-31; a non-finite result becomes 0, others are clamped to
// -1e6...1e6. From float: a non-finite sample becomes 0; integers are v x 32768
// or v x 2^31, rounded to nearest (ties to even) and clamped to the type's range.
//   tapInt16FromSample(0.5f) == 16384, tapInt16FromSample(1.0f) == 32767
[[nodiscard]] float tapSampleFromFloat32(float v) noexcept;
[[nodiscard]] float tapSampleFromFloat64(double v) noexcept;
[[nodiscard]] float tapSampleFromInt16(std::int16_t v) noexcept;
[[nodiscard]] float tapSampleFromInt32(std::int32_t v) noexcept;
[[nodiscard]] float tapFloat32FromSample(float v) noexcept;
[[nodiscard]] double tapFloat64FromSample(float v) noexcept;
[[nodiscard]] std::int16_t tapInt16FromSample(float v) noexcept;
[[nodiscard]] std::int32_t tapInt32FromSample(float v) noexcept;

}  // namespace harmonova::internal
