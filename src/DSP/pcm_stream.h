// The latency-hiding stream: runs an effects engine over audio pulled from a
// source so that output frame k is the processed source frame k.
//
// The engine's pitch path delays everything by a constant N frames. The stream
// switches the engine to that constant latency, feeds it the first N source
// frames without emitting anything (priming), and once the source ends flushes N
// frames of silence through it, so that exactly the source's frames come out,
// aligned with the source timeline. A discontinuity reported by the source
// (a seek) resets the engine and primes again.
//
// A stream is created and destroyed on the render side (the tap's prepare and
// unprepare callbacks) and rendered on the render thread; it has no lock, so one
// call at a time. The stream holds no reference on its engine: the engine must
// outlive it. Every function accepts a null stream and then does nothing or
// returns 0. Units are frames, not samples.
#pragma once

#include <stdint.h>

#include "DSP/dsp_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HNPCMStream HNPCMStream;

// Flags a source reports.
enum {
  HNPCMSourceDiscontinuity = 1u << 0,  // the delivered frames start a new, unrelated run
  HNPCMSourceEnded = 1u << 1,          // the source has no more frames
};

// Flags a render reports.
enum {
  HNPCMRenderFirstOutput = 1u << 0,  // first frames since creation or a discontinuity
  HNPCMRenderFinished = 1u << 1,     // the source ended and all its frames are out
};

// HNPCMSource
//
// Called inside HNPCMStreamRender on the render thread. Writes up to `frames`
// frames into `channel0` (and `channel1`, which is null for mono), reports how
// many it wrote in `framesDelivered` and its HNPCMSource* flags in `flags`.
// Returns 1 on success, 0 on failure. Must not block or allocate.
typedef uint32_t (*HNPCMSource)(void* context, uint32_t frames, float* channel0, float* channel1,
                                uint32_t* framesDelivered, uint32_t* flags);

// HNPCMInterleavedSource
//
// The source of HNPCMStreamRenderInterleaved: as HNPCMSource, but writes up to
// `frames` interleaved frames (the stream's channels side by side) at `samples`.
typedef uint32_t (*HNPCMInterleavedSource)(void* context, uint32_t frames, float* samples,
                                           uint32_t* framesDelivered, uint32_t* flags);

// HNPCMStreamCreate()
//
// Render side, after HNDSPPrepare. Allocates planes for up to `maxFrames`
// (1...65536) frames of `channels` (1 or 2) channels and switches the engine to
// constant latency with its timeline off until priming ends. Null when the
// engine is null or unprepared, an argument is out of range, or allocation fails.
HNPCMStream* HNPCMStreamCreate(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames) HN_DSP_NOEXCEPT;

// HNPCMStreamDestroy()
//
// Render side, never during a render. Frees the stream; the engine is untouched.
void HNPCMStreamDestroy(HNPCMStream* stream) HN_DSP_NOEXCEPT;

// HNPCMStreamRender()
//
// Render thread only. No lock, no wait, no allocation: the planes were sized at
// creation. Produces up to `frames` (1...maxFrames) frames into the output planes,
// pulling the source and flushing as needed, in at most 128 source pulls or
// flush passes. Fewer frames than asked is success (a source that delivered
// nothing, or the end). Both outputs are always set (to 0 on failure). Returns 0
// when `frames` is 0 or above maxFrames, a pointer is null, the source fails or
// delivers more than asked.
uint32_t HNPCMStreamRender(HNPCMStream* stream, HNPCMSource source, void* context, uint32_t frames,
                           uint32_t* framesProduced, uint32_t* flags) HN_DSP_NOEXCEPT;

// HNPCMStreamRenderInterleaved()
//
// HNPCMStreamRender in the caller's memory: `output` has room for `frames`
// interleaved frames; the source delivers into it, the engine runs there in
// place, and the frames produced are left at its start. Nothing is copied, but
// for a pull that starts a new run (a discontinuity) and delivers more than the
// priming takes: its frames after the primed ones move down to where the output
// goes on. Pulls ask for no more than `output` has room for, priming ones
// included. The output planes of HNPCMStreamChannel are not touched.
// Same thread, contract and results as HNPCMStreamRender.
uint32_t HNPCMStreamRenderInterleaved(HNPCMStream* stream, HNPCMInterleavedSource source, void* context,
                                      float* output, uint32_t frames, uint32_t* framesProduced,
                                      uint32_t* flags) HN_DSP_NOEXCEPT;

// HNPCMStreamChannel()
//
// Render thread. The output plane of `channel` holding the last render's frames,
// valid until the next render; null for a null stream or a channel at or above
// the channel count.
const float* HNPCMStreamChannel(const HNPCMStream* stream, uint32_t channel) HN_DSP_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"
#endif
