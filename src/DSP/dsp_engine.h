// The effects engine behind the HNDSP functions (dsp_core.h): the settings
// exchange, the pitch shifter and the stages of the chain, run frame by frame in
// the chain's order, and the words it publishes.
//
// Thread split: the main thread calls configure() (the only writer of the
// settings exchange), readMetrics() and readWindow(); the render side (one
// thread at a time) calls everything else and owns every stage. Published words
// are written by the render side only. No member takes a lock or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "DSP/dsp_core.h"
#include "DSP/pitch_core.h"
#include "DSP/echo.h"
#include "DSP/equaliser.h"
#include "DSP/limiter.h"
#include "DSP/normaliser.h"
#include "DSP/preamp.h"
#include "DSP/process_setup.h"
#include "DSP/published_metrics.h"
#include "DSP/ramp.h"
#include "DSP/reverb.h"
#include "DSP/settings_exchange.h"
#include "DSP/timeline_metrics.h"

namespace harmonova {

class DSPEngine {
 public:
  DSPEngine() = default;
  DSPEngine(const DSPEngine&) = delete;
  DSPEngine& operator=(const DSPEngine&) = delete;

  // Any thread.
  void retain() noexcept { refCount_.fetch_add(1); }
  // True when this call dropped the last reference.
  [[nodiscard]] bool release() noexcept { return refCount_.fetch_sub(1) == 1; }

  // See HNDSPConfigurePitch. Main thread.
  [[nodiscard]] bool configure(std::uint32_t enabled, const float* gains, std::size_t gainCount,
                               float preampDb, float reverb, float echo,
                               std::uint32_t normalization, float pitch,
                               std::uint32_t revision) noexcept;
  // See HNDSPPrepare, HNDSPUnavailable, HNDSPUnprepare, HNDSPReset,
  // HNDSPUsePitchLookahead, HNDSPBeginOutputTimeline. Render side.
  [[nodiscard]] bool prepare(std::uint32_t channels, std::uint32_t maxFrames,
                             double sampleRate) noexcept;
  void unavailable(std::uint32_t reason) noexcept;
  void unprepare() noexcept;
  void reset() noexcept;
  [[nodiscard]] std::uint32_t usePitchLookahead() noexcept;
  void beginOutputTimeline() noexcept;

  // See HNDSPProcess. Render thread only; no lock, no wait, no allocation.
  void process(float* channel0, float* channel1, std::uint32_t frames,
               std::uint32_t stride) noexcept;

  // Any thread.
  [[nodiscard]] HNDSPMetrics readMetrics() const noexcept;
  [[nodiscard]] HNDSPEnergyWindow readWindow(std::uint32_t index) const noexcept;

 private:
  void applySettings(bool immediate, const dsp::SettingsSnapshot& next) noexcept;
  void releaseDelays() noexcept;
  void stepRamps() noexcept;
  void resetLoudness() noexcept;
  void resetEnergy() noexcept;
  template <std::uint32_t Channels, bool Bypass>
  dsp::TimelineMetrics::BlockSums runFrames(float* channel0, float* channel1, std::uint32_t frames,
                                            std::uint32_t stride) noexcept;
  template <std::uint32_t Channels>
  double normaliserGain(const double* s) noexcept;
  template <std::uint32_t Channels>
  void runEffects(const double* s, double gain, double* o) noexcept;
  void publishLoudness() noexcept;
  void publishBlock(std::uint32_t frames, const dsp::TimelineMetrics::BlockSums& sums) noexcept;

  std::atomic<std::int32_t> refCount_{1};
  dsp::SettingsExchange settings_;
  dsp::PublishedMetrics published_;

  // Render side only from here on.
  PitchShifter shifter_;
  bool lookahead_ = false;   // every frame passes the shifter: constant latency
  bool publishing_ = false;  // metrics and windows are published after each block
  dsp::SettingsSnapshot applied_;
  dsp::ProcessSetup setup_;
  std::uint32_t rampRemaining_ = 0;  // frames until the settings' ramp lands
  dsp::Normaliser normaliser_;
  dsp::Equaliser equaliser_;
  dsp::Preamp preamp_;
  dsp::Reverb reverb_;
  dsp::Echo echo_;
  dsp::Ramp wetMix_;  // the effects' share of the output, 0 or 1 once landed
  dsp::Limiter limiter_;
  dsp::TimelineMetrics metrics_;
};

}  // namespace harmonova
