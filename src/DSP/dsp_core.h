// The effects engine: equaliser, preamp, reverb, echo, loudness normaliser,
// pitch path and limiter over one audio track, behind an opaque handle.
//
// Two threads use an engine. The main thread creates it, configures it and reads
// its metrics; the audio render thread prepares, processes, resets and unprepares
// it. Settings reach the render thread through a sequence word and are picked up
// at the start of the next processed block; metrics come back as individually
// atomic words, so one metrics record may mix words of different blocks. No
// function takes a lock or waits. Every function accepts a null handle and then
// does nothing (or returns 0 / an all-zero record). Results are 1 for success
// and 0 for failure; flags are 32-bit words holding 0 or 1. Samples are 32-bit
// floats at the interface; the engine computes in 64-bit floating point.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define HN_DSP_NOEXCEPT noexcept
extern "C" {
#else
#define HN_DSP_NOEXCEPT
#endif

// One engine. Reference-counted: created with one reference; the last
// HNDSPRelease frees it.
typedef struct HNDSPEngine HNDSPEngine;

// Why the engine does not process. Reported in HNDSPMetrics::unavailableReason.
enum {
  HNDSPReasonNone = 0,
  HNDSPReasonRejected = 1,     // format or arguments rejected
  HNDSPReasonAllocation = 2,   // preparation or allocation failed
  HNDSPReasonUnsupported = 3,  // a non-zero gain on a band at or above 0.49 x rate
};

// Number of published energy windows (10 ms each, from the last energy reset).
enum { HNDSPEnergyWindowCount = 256 };

// A copy of the published metrics. Each field is read on its own, so fields may
// come from different blocks; each field by itself is whole.
typedef struct HNDSPMetrics {
  uint64_t processedFrames;        // frames processed while the timeline was on
  uint32_t requestedRevision;      // revision of the last accepted configuration
  uint32_t appliedRevision;        // revision audible now; 0 after (re)starts
  uint32_t prepared;               // 1 while prepared
  uint32_t unavailableReason;      // HNDSPReason*
  uint32_t sampleRate;             // prepared rate, rounded, Hz
  uint32_t channels;               // prepared channel count, 1 or 2
  uint32_t activeBandMask;         // bit i: equaliser band i is below 0.49 x rate
  float inputRMS;                  // RMS of the pitch-aligned input
  float outputRMS;                 // RMS of the output
  float headroomDb;                // -max(0, gains); negative zero without boost
  uint32_t normalizationMeasured;  // 1 once at least 8 loudness blocks are held
  uint32_t normalizationFrames;    // frames measured by the normaliser (capped)
  uint32_t energyWindowFrames;     // frames per energy window
  float loudnessDb;                // gated integrated loudness, LUFS; -120 if none
  float normalizationGainDb;       // normalisation gain applied now, dB
  float normalizationTargetDb;     // normalisation gain being approached, dB
  float peakDb;                    // output peak since the energy reset, dBFS
  float limiterReductionDb;        // largest limiter reduction, dB (>= 0)
  uint32_t pitchLatencyFrames;     // pitch shifter latency, frames
  uint32_t pitchReady;             // 1 when the shifter was ready after the last block
  uint64_t pitchProcessedFrames;   // frames shifted at a ratio other than 1
  float pitchRatio;                // requested pitch ratio
} HNDSPMetrics;

// One published 10 ms window of the output timeline.
typedef struct HNDSPEnergyWindow {
  uint32_t frames;             // channel samples counted (two per stereo frame)
  uint32_t positiveCrossings;  // upward crossings of channel 0
  float inputEnergy;           // sum of squared pitch-aligned input samples
  float outputEnergy;          // sum of squared output samples
} HNDSPEnergyWindow;

// HNDSPCreate()
//
// Main thread. A new unprepared engine with one reference, requesting effects
// off, pitch 1.0, revision 1. Null when allocation fails.
HNDSPEngine* HNDSPCreate(void) HN_DSP_NOEXCEPT;

// HNDSPRetain() / HNDSPRelease()
//
// Any thread. Adds or drops one reference; dropping the last frees the engine,
// its delay lines and its pitch shifter. The engine must not be in use on the
// render thread when its last reference goes.
void HNDSPRetain(HNDSPEngine* engine) HN_DSP_NOEXCEPT;
void HNDSPRelease(HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPConfigurePitch()
//
// Main thread, one call at a time; may run while the render thread processes.
// Requests a complete settings set (all effects, not only the pitch). `gains`
// points to `gainCount` equaliser gains in dB (exactly 5: 60, 230, 910, 3600 and
// 14000 Hz). Accepted ranges, compared as 32-bit floats: flags 0 or 1, gains
// -12...12 dB, preampDb -12...0 dB, reverb and echo 0...0.8, pitch ratio
// 0.5...2.0, revision not 0; no NaN or infinity. Returns 1 when accepted, 0 when
// refused (nothing changes). The render thread picks the set up at its next block.
uint32_t HNDSPConfigurePitch(HNDSPEngine* engine, uint32_t enabled, const float* gains,
                             size_t gainCount, float preampDb, float reverb, float echo,
                             uint32_t normalization, float pitch,
                             uint32_t revision) HN_DSP_NOEXCEPT;

// HNDSPPrepare()
//
// Render side (the tap's prepare callback), never during HNDSPProcess.
// Allocates for up to `maxFrames` (1...65536) frames per block of `channels`
// (1 or 2) channels at `sampleRate` Hz (8000...384000) and applies the requested
// settings without a ramp. Returns 1 when prepared; 0 with reason 1 for rejected
// arguments or 2 for a failed allocation.
uint32_t HNDSPPrepare(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames,
                      double sampleRate) HN_DSP_NOEXCEPT;

// HNDSPUnavailable()
//
// Render side. Marks the engine unprepared with `reason` (0 counts as 1).
void HNDSPUnavailable(HNDSPEngine* engine, uint32_t reason) HN_DSP_NOEXCEPT;

// HNDSPUnprepare()
//
// Render side (the tap's unprepare callback). Frees the delay lines and the
// shifter's buffers; the published format values stay.
void HNDSPUnprepare(HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPReset()
//
// Render side, between blocks. Clears all signal history after a discontinuity
// in the source, in constant time per delay line. processedFrames is kept.
void HNDSPReset(HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPUsePitchLookahead()
//
// Render side, after HNDSPPrepare. Switches to constant latency (every frame
// passes through the shifter) and stops publishing until
// HNDSPBeginOutputTimeline. Returns the latency in frames, or 0 when unprepared.
uint32_t HNDSPUsePitchLookahead(HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPBeginOutputTimeline()
//
// Render side, between blocks. Starts publishing metrics and energy windows
// from a fresh timeline (counters, windows and loudness measurement restart).
void HNDSPBeginOutputTimeline(HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPProcess()
//
// Render thread only; one call at a time per engine. No lock, no wait, no
// allocation, no system call: every buffer was sized in HNDSPPrepare.
// Processes `frames` frames in place. The sample of frame n of a channel is at
// index n x `stride` of that channel's pointer: stride 1 for separate planes,
// stride 2 for one interleaved stereo buffer (channel1 = channel0 + 1). Does
// nothing when unprepared, when channel0 is null (or channel1 for a stereo
// engine), frames is 0 or above maxFrames, or stride is not 1 or 2.
void HNDSPProcess(HNDSPEngine* engine, float* channel0, float* channel1, uint32_t frames,
                  uint32_t stride) HN_DSP_NOEXCEPT;

// HNDSPReadMetrics()
//
// Any thread, at any time. All zero for a null handle.
HNDSPMetrics HNDSPReadMetrics(const HNDSPEngine* engine) HN_DSP_NOEXCEPT;

// HNDSPReadEnergyWindow()
//
// Any thread, at any time. Window `index` (0...255) of the published timeline;
// all zero for a null handle or an index of 256 or more.
HNDSPEnergyWindow HNDSPReadEnergyWindow(const HNDSPEngine* engine, uint32_t index) HN_DSP_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"
#endif
