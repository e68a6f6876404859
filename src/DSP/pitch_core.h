// Pitch shifter of the effects engine.
//
// Changes the pitch of one or two channels by a ratio between 0.5 and 2.0 without
// changing their duration: a phase vocoder (FFT size N, hop N/8) whose phases are
// locked to the nearest spectral peak and, across the two channels, to the louder
// channel. Latency is exactly N frames. Besides the shifted signal every frame also
// returns the input delayed by the same N frames, so the caller can align its dry
// reference; on a ratio change the shifter fades between the two.
//
// The C functions below are thin forwards to `harmonova::PitchShifter`. A null
// handle does nothing (and returns 0); no exception crosses this seam. There is no
// internal synchronisation: every function of one shifter runs on the same thread
// (the render thread of its engine), one call at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define HN_PITCH_NOEXCEPT noexcept
#else
#define HN_PITCH_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HNPitchShifter HNPitchShifter;

// A new, unprepared shifter; null when allocation fails. Release with HNPitchDestroy.
HNPitchShifter* HNPitchCreate(void) HN_PITCH_NOEXCEPT;

// Frees the buffers and returns the shifter to its unprepared state (frames then
// pass straight through). Not on the render thread while processing: it frees.
void HNPitchUnprepare(HNPitchShifter* shifter) HN_PITCH_NOEXCEPT;

// Unprepares and frees the shifter. Null is ignored.
void HNPitchDestroy(HNPitchShifter* shifter) HN_PITCH_NOEXCEPT;

// Prepares for `channels` (1 or 2) at `sampleRate` Hz (finite, 8000 to 384000):
// allocates every buffer, chooses N (the smallest power of two of at least 512 that
// covers 40 ms, at most 16384) and sets the ratio to 1. Returns 1, or 0 when the
// arguments are refused (the shifter is left as it was) or allocation fails (the
// shifter is left unprepared). Allocates: never while processing.
int HNPitchPrepare(HNPitchShifter* shifter, uint32_t channels, double sampleRate) HN_PITCH_NOEXCEPT;

// Restarts with empty rings at the requested ratio, without a fade. At a ratio other
// than 1 the shifted signal is used at once and the shifter is ready after N frames.
// O(1); ignored when unprepared.
void HNPitchReset(HNPitchShifter* shifter) HN_PITCH_NOEXCEPT;

// Requests `ratio` (finite, 0.5 to 2.0; anything else is ignored). Immediate
// (non-zero): as a reset at that ratio. Otherwise, unless it is already the requested
// ratio: the shifted signal, while heard, fades out over 25 ms; then the new ratio
// starts from an empty output ring, warms up for N frames and fades in over 25 ms
// (ratio 1 needs no warm-up: the delayed input is heard at once). Ignored when
// unprepared. No allocation; O(N) at the switch.
void HNPitchConfigure(HNPitchShifter* shifter, uint32_t immediate, double ratio) HN_PITCH_NOEXCEPT;

// Processes one frame: `input` holds two samples (channel 1 ignored when mono);
// `delayed` receives the input of N frames ago and `shifted` the pitch-shifted
// signal, two values each (channel 1 is 0 when mono). Unprepared or null: both
// outputs are a copy of the input. A null pointer argument: nothing happens.
// Render thread; no lock, no wait, no allocation.
void HNPitchFrame(HNPitchShifter* shifter, const double* input, double* delayed,
                  double* shifted) HN_PITCH_NOEXCEPT;

// Latency of both outputs in frames (N); 0 when null or unprepared.
uint32_t HNPitchLatency(const HNPitchShifter* shifter) HN_PITCH_NOEXCEPT;

// 1 when prepared, not warming up, not fading and the requested ratio is in force.
uint32_t HNPitchReady(const HNPitchShifter* shifter) HN_PITCH_NOEXCEPT;

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DSP/fft.h"

namespace harmonova {

// The shifter behind the HNPitch functions. Same threading contract: one thread, one
// call at a time. Only prepare() and unprepare() allocate or free.
class PitchShifter {
 public:
  // Where the shifter is between ratio changes.
  enum class Mode : std::uint32_t { steady = 0, fadingOut = 1, warmingUp = 2, fadingIn = 3 };

  PitchShifter() = default;
  PitchShifter(const PitchShifter&) = delete;
  PitchShifter& operator=(const PitchShifter&) = delete;
  PitchShifter(PitchShifter&&) noexcept = default;
  PitchShifter& operator=(PitchShifter&&) noexcept = default;

  // See HNPitchPrepare. False when refused or out of memory.
  [[nodiscard]] bool prepare(std::uint32_t channels, double sampleRate) noexcept;
  // See HNPitchUnprepare.
  void unprepare() noexcept;
  // See HNPitchReset.
  void reset() noexcept;
  // See HNPitchConfigure.
  void configure(bool immediate, double ratio) noexcept;
  // See HNPitchFrame. Render thread; no lock, no wait, no allocation.
  void frame(const double* input, double* delayed, double* shifted) noexcept;

  [[nodiscard]] bool prepared() const noexcept { return fftSize_ != 0; }
  [[nodiscard]] std::uint32_t latency() const noexcept { return fftSize_; }
  [[nodiscard]] bool ready() const noexcept;

  // State, for the engine's metrics and for tests.
  [[nodiscard]] std::uint32_t fftSize() const noexcept { return fftSize_; }
  [[nodiscard]] std::uint32_t hopSize() const noexcept { return hop_; }
  [[nodiscard]] std::uint32_t channelCount() const noexcept { return channelCount_; }
  [[nodiscard]] std::uint32_t fadeLength() const noexcept { return fadeLength_; }
  [[nodiscard]] double ratio() const noexcept { return ratio_; }
  [[nodiscard]] double requestedRatio() const noexcept { return requestedRatio_; }
  [[nodiscard]] double level() const noexcept { return level_; }
  [[nodiscard]] Mode mode() const noexcept { return mode_; }

 private:
  bool allocate(std::uint32_t n);
  void switchRatio(double ratio) noexcept;
  void advanceMode(bool warmedUp) noexcept;
  void runHop() noexcept;
  void analyse(std::uint32_t c) noexcept;
  void measureBins() noexcept;
  // 1 where channel 1 is strictly louder at bin k (never in a mono shifter).
  [[nodiscard]] std::uint32_t louder(std::uint32_t k) const noexcept {
    return magnitude_[1][k] > magnitude_[0][k] ? 1 : 0;
  }
  void findPeaks() noexcept;
  void assignOwners() noexcept;
  void advancePeakPhases() noexcept;
  void fillTurns() noexcept;
  void gatherPeaks() noexcept;
  void stepPeaks() noexcept;
  void stepPeakExactly(std::size_t i) noexcept;
  void synthesise() noexcept;
  template <std::uint32_t Channels>
  void synthesiseRegions() noexcept;
  void overlapAdd() noexcept;
  void overlapAddRun(std::uint32_t q, std::uint32_t j, std::uint32_t count,
                     std::uint32_t current) noexcept;

  std::uint32_t fftSize_ = 0;
  std::uint32_t hop_ = 0;
  std::uint32_t channelCount_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t hopCounter_ = 0;
  std::uint32_t warmupRemaining_ = 0;
  std::uint32_t fadeLength_ = 0;
  std::uint32_t fadeRemaining_ = 0;
  std::uint64_t generation_ = 0;
  double ratio_ = 0.0;
  double requestedRatio_ = 0.0;
  double level_ = 0.0;
  double levelStep_ = 0.0;
  bool firstHop_ = false;
  // The last hop's overlap-add was `hop_` frames ago, with no reset or switch since.
  bool overlapContinues_ = false;
  Mode mode_ = Mode::steady;

  // Rings of 2N slots; a slot counts only while its stamp equals generation_.
  std::vector<double> inputRing_[2];
  std::vector<double> outputRing_[2];
  std::vector<std::uint64_t> inputStamps_;
  std::vector<std::uint64_t> outputStamps_;

  // Spectra of bins 0..N/2: this hop's and the previous hop's per channel (the
  // previous phases are taken from the latter only where a peak needs them).
  std::vector<double> spectrumRe_[2];
  std::vector<double> spectrumIm_[2];
  std::vector<double> previousRe_[2];
  std::vector<double> previousIm_[2];
  std::vector<double> magnitudeSum_;
  std::vector<double> magnitude_[2];  // channel 1's stays 0 in a mono shifter
  // Synthesis phase per bin as a unit vector (set at peaks), this hop's and the last.
  std::vector<double> phasorRe_;
  std::vector<double> phasorIm_;
  std::vector<double> previousPhasorRe_;
  std::vector<double> previousPhasorIm_;
  std::vector<std::uint32_t> owner_;
  std::vector<std::uint32_t> previousOwner_;
  std::vector<std::uint32_t> peaks_;
  std::size_t peakCount_ = 0;
  // Per peak (by index): the last bin it owns, the rotation from analysis to
  // synthesis phase and the bin shift.
  std::vector<std::uint32_t> regionEnd_;
  std::vector<double> rotationRe_;
  std::vector<double> rotationIm_;
  std::vector<std::int32_t> shift_;
  std::vector<std::uint8_t> silenced_;  // the peak's scaled frequency is out of range
  // Per peak (by index), what its phase step reads and writes, one array per lane,
  // so that the step runs over all peaks in one vectorised loop.
  enum class Lane : std::uint32_t {
    bin, re, im, previousRe, previousIm, fromRe, fromIm, baseRe, baseIm, moved,
    turnRe, turnIm, phasorRe, phasorIm, scaled, exact
  };
  static constexpr std::size_t kLaneCount = static_cast<std::size_t>(Lane::exact) + 1;
  std::vector<double> lanes_;
  std::size_t laneStride_ = 0;
  [[nodiscard]] double* lane(Lane l) noexcept {
    return lanes_.data() + static_cast<std::size_t>(l) * laneStride_;
  }
  // e^(i ratio w hop) per bin for turnRatio_ (0 while not filled).
  std::vector<double> turnRe_;
  std::vector<double> turnIm_;
  double turnRatio_ = 0.0;

  std::vector<double> window_;           // periodic Hann
  std::vector<double> synthesisWindow_;  // window / 3: squared Hann at hop N/8 sums to 3
  std::vector<double> frame_;            // windowed analysis input of one channel
  std::vector<double> synthesisRe_[2];   // synthesis spectra per channel, bins 0..N/2
  std::vector<double> synthesisIm_[2];
  std::vector<double> synthesis_[2];     // synthesised frame per channel, before the window
  FFT fft_;
};

}  // namespace harmonova

#endif  // __cplusplus
