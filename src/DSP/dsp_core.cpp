// The C interface of the effects engine: each function a null check and a
// one-line forward to harmonova::DSPEngine (dsp_engine.h).
#include "DSP/dsp_core.h"

#include <new>

#include "DSP/dsp_engine.h"

// The C handle holds the engine by value, so a single allocation covers both and C callers only
// ever see a pointer to an incomplete type.
struct HNDSPEngine {
  harmonova::DSPEngine core;
};

extern "C" {

// The nothrow form turns a failed allocation into a null handle. An exception could not cross this
// noexcept C boundary without ending the program.
HNDSPEngine* HNDSPCreate(void) noexcept { return new (std::nothrow) HNDSPEngine(); }

void HNDSPRetain(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.retain();
}

void HNDSPRelease(HNDSPEngine* engine) noexcept {
  // The result of release() is true when the reference just dropped was the last. The delete
  // happens here because the handle, not the core inside it, is what HNDSPCreate allocated.
  if (engine && engine->core.release()) delete engine;
}

uint32_t HNDSPConfigurePitch(HNDSPEngine* engine, uint32_t enabled, const float* gains,
                             size_t gainCount, float preampDb, float reverb, float echo,
                             uint32_t normalization, float pitch, uint32_t revision) noexcept {
  // A null handle gives the same 0 as a refused settings set, so callers need only one failure
  // check.
  if (!engine) return 0;
  return engine->core.configure(enabled, gains, gainCount, preampDb, reverb, echo, normalization,
                                pitch, revision);
}

uint32_t HNDSPPrepare(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames,
                      double sampleRate) noexcept {
  if (!engine) return 0;
  return engine->core.prepare(channels, maxFrames, sampleRate);
}

void HNDSPUnavailable(HNDSPEngine* engine, uint32_t reason) noexcept {
  if (engine) engine->core.unavailable(reason);
}

void HNDSPUnprepare(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.unprepare();
}

void HNDSPReset(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.reset();
}

uint32_t HNDSPUsePitchLookahead(HNDSPEngine* engine) noexcept {
  if (!engine) return 0;
  return engine->core.usePitchLookahead();
}

void HNDSPBeginOutputTimeline(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.beginOutputTimeline();
}

void HNDSPProcess(HNDSPEngine* engine, float* channel0, float* channel1, uint32_t frames,
                  uint32_t stride) noexcept {
  if (engine) engine->core.process(channel0, channel1, frames, stride);
}

HNDSPMetrics HNDSPReadMetrics(const HNDSPEngine* engine) noexcept {
  // Value initialisation zeroes every field, so loudnessDb reads 0 here, not the -120 of a fresh
  // engine.
  if (!engine) return {};
  return engine->core.readMetrics();
}

HNDSPEnergyWindow HNDSPReadEnergyWindow(const HNDSPEngine* engine, uint32_t index) noexcept {
  if (!engine) return {};
  return engine->core.readWindow(index);
}

}  // extern "C"
