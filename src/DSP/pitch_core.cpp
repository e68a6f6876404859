#include "DSP/pitch_core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

namespace harmonova {
namespace {

constexpr double kRingLimit = 1e6;
constexpr double kSilence = 1e-15;

// Maps into [-pi, pi).
double wrapPhase(double x) {
  constexpr double pi = std::numbers::pi;
  return x - 2 * pi * std::floor((x + pi) / (2 * pi));
}

double sanitise(double v) {
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, -kRingLimit, kRingLimit);
}

// Below this squared magnitude (or at a non-finite one) an angle is taken with atan2,
// which has defined results for zeros and extremes where a division would not.
constexpr double kTinyNorm = 1e-200;
constexpr double kHugeNorm = std::numeric_limits<double>::max();

bool ordinary(double norm) { return norm > kTinyNorm && norm <= kHugeNorm; }

// (cos, sin) of atan2(im, re), without the atan2 when a division gives the same.
void unitOf(double re, double im, double& ur, double& ui) {
  const double norm = re * re + im * im;
  if (ordinary(norm)) {
    const double m = std::sqrt(norm);
    ur = re / m;
    ui = im / m;
    return;
  }
  const double a = std::atan2(im, re);
  ur = std::cos(a);
  ui = std::sin(a);
}

// atan2(im, re) - atan2(pim, pre) up to a multiple of 2 pi, with one atan2.
double angleBetween(double re, double im, double pre, double pim) {
  if (ordinary(re * re + im * im) && ordinary(pre * pre + pim * pim)) {
    return std::atan2(im * pre - re * pim, re * pre + im * pim);
  }
  return std::atan2(im, re) - std::atan2(pim, pre);
}

// out[j] = ring[j] windowed, or 0 where the slot's stamp is stale; without stamps
// (null) every slot counts, and GCC vectorises the loop.
void windowRun(const double* __restrict ring, const std::uint64_t* __restrict stamps,
               std::uint64_t generation, const double* __restrict window,
               std::uint32_t count, double* __restrict out) {
  if (stamps == nullptr) {
    for (std::uint32_t j = 0; j < count; ++j) out[j] = ring[j] * window[j];
    return;
  }
  for (std::uint32_t j = 0; j < count; ++j) {
    out[j] = stamps[j] == generation ? ring[j] * window[j] : 0.0;
  }
}

void addWindowed(const double* __restrict frame, const double* __restrict window,
                 std::uint32_t count, double* __restrict ring) {
  for (std::uint32_t j = 0; j < count; ++j) ring[j] += sanitise(frame[j] * window[j]);
}

// The smallest power of two of at least 512 that covers 40 ms, at most 16384.
std::uint32_t transformSize(double sampleRate) {
  std::uint32_t n = 512;
  while (n <= 16383 && 0.04 * sampleRate > n) n *= 2;
  return n;
}

}  // namespace

bool PitchShifter::prepare(std::uint32_t channels, double sampleRate) noexcept {
  if (channels != 1 && channels != 2) return false;
  if (!std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) return false;
  unprepare();
  const std::uint32_t n = transformSize(sampleRate);
  if (!allocate(n)) {
    unprepare();
    return false;
  }
  fftSize_ = n;
  hop_ = n / 8;
  channelCount_ = channels;
  fadeLength_ = static_cast<std::uint32_t>(std::trunc(std::max(0.025 * sampleRate, 64.0)));
  generation_ = 1;
  ratio_ = 1.0;
  requestedRatio_ = 1.0;
  firstHop_ = true;
  return true;
}

bool PitchShifter::allocate(std::uint32_t n) {
  const std::size_t ring = 2 * std::size_t{n};
  const std::size_t bins = n / 2 + 1;
  try {
    for (std::uint32_t c = 0; c < 2; ++c) {
      inputRing_[c].assign(ring, 0.0);
      outputRing_[c].assign(ring, 0.0);
      spectrumRe_[c].assign(bins, 0.0);
      spectrumIm_[c].assign(bins, 0.0);
      previousRe_[c].assign(bins, 0.0);
      previousIm_[c].assign(bins, 0.0);
      synthesis_[c].assign(n, 0.0);
    }
    inputStamps_.assign(ring, 0);
    outputStamps_.assign(ring, 0);
    magnitudeSum_.assign(bins, 0.0);
    louder_.assign(bins, 0);
    phasorRe_.assign(bins, 1.0);
    phasorIm_.assign(bins, 0.0);
    previousPhasorRe_.assign(bins, 1.0);
    previousPhasorIm_.assign(bins, 0.0);
    owner_.assign(bins, 0);
    previousOwner_.assign(bins, 0);
    peaks_.assign(bins, 0);
    regionEnd_.assign(bins, 0);
    rotationRe_.assign(bins, 0.0);
    rotationIm_.assign(bins, 0.0);
    shift_.assign(bins, 0);
    silenced_.assign(bins, 0);
    synthesisRe_.assign(bins, 0.0);
    synthesisIm_.assign(bins, 0.0);
    frame_.assign(n, 0.0);
    window_.resize(n);
    synthesisWindow_.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!fft_.prepare(n)) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
    synthesisWindow_[i] = window_[i] / 3.0;
  }
  return true;
}

void PitchShifter::unprepare() noexcept { *this = PitchShifter(); }

void PitchShifter::reset() noexcept {
  if (!prepared()) return;
  if (++generation_ == 0) generation_ = 1;
  position_ = 0;
  hopCounter_ = 0;
  fadeRemaining_ = 0;
  firstHop_ = true;
  mode_ = Mode::steady;
  ratio_ = requestedRatio_;
  const bool shifting = ratio_ != 1.0;
  level_ = shifting ? 1.0 : 0.0;
  warmupRemaining_ = shifting ? fftSize_ : 0;
}

void PitchShifter::configure(bool immediate, double ratio) noexcept {
  if (!prepared() || !std::isfinite(ratio) || ratio < 0.5 || ratio > 2.0) return;
  if (immediate) {
    requestedRatio_ = ratio;
    reset();
    return;
  }
  if (ratio == requestedRatio_) return;
  requestedRatio_ = ratio;
  if (level_ > 0.0) {
    mode_ = Mode::fadingOut;
    fadeRemaining_ = fadeLength_;
    levelStep_ = -level_ / fadeLength_;
  } else {
    switchRatio(ratio);
  }
}

bool PitchShifter::ready() const noexcept {
  return prepared() && warmupRemaining_ == 0 && mode_ == Mode::steady &&
         requestedRatio_ == ratio_;
}

// Takes `ratio` into force from an empty output ring, while the shifted signal is
// not heard (level 0).
void PitchShifter::switchRatio(double ratio) noexcept {
  std::fill(outputStamps_.begin(), outputStamps_.end(), 0);
  ratio_ = ratio;
  firstHop_ = true;
  hopCounter_ = 0;
  if (ratio != 1.0) {
    warmupRemaining_ = fftSize_;
    mode_ = Mode::warmingUp;
  } else {
    warmupRemaining_ = 0;
    mode_ = Mode::steady;
  }
}

void PitchShifter::frame(const double* input, double* delayed, double* shifted) noexcept {
  if (!prepared()) {
    for (int c = 0; c < 2; ++c) delayed[c] = shifted[c] = input[c];
    return;
  }
  const std::uint32_t ringSize = 2 * fftSize_;
  const std::uint32_t p = position_;
  const std::uint32_t d = p < fftSize_ ? p + fftSize_ : p - fftSize_;
  const bool delayedValid = inputStamps_[d] == generation_;
  const bool shiftedValid = outputStamps_[p] == generation_;
  for (std::uint32_t c = 0; c < channelCount_; ++c) {
    inputRing_[c][p] = sanitise(input[c]);
    const double dry = delayedValid ? inputRing_[c][d] : 0.0;
    const double wet = shiftedValid ? sanitise(outputRing_[c][p]) : 0.0;
    delayed[c] = dry;
    // At level 0 the delayed input passes bit for bit (negative zero included).
    shifted[c] = level_ == 0.0 ? dry : dry + (wet - dry) * level_;
  }
  if (channelCount_ == 1) delayed[1] = shifted[1] = 0.0;
  inputStamps_[p] = generation_;
  outputStamps_[p] = 0;

  if (ratio_ != 1.0 && ++hopCounter_ == hop_) {
    hopCounter_ = 0;
    runHop();
  }
  if (warmupRemaining_ > 0) --warmupRemaining_;
  advanceMode(warmupRemaining_ == 0);
  position_ = p + 1 == ringSize ? 0 : p + 1;
}

void PitchShifter::advanceMode(bool warmedUp) noexcept {
  switch (mode_) {
    case Mode::fadingOut:
    case Mode::fadingIn:
      level_ += levelStep_;
      if (fadeRemaining_ > 0) --fadeRemaining_;
      if (fadeRemaining_ != 0) break;
      if (mode_ == Mode::fadingOut) {
        level_ = 0.0;
        switchRatio(requestedRatio_);
      } else {
        level_ = 1.0;
        mode_ = Mode::steady;
      }
      break;
    case Mode::warmingUp:
      if (warmedUp) {
        mode_ = Mode::fadingIn;
        fadeRemaining_ = fadeLength_;
        levelStep_ = (1.0 - level_) / fadeLength_;
      }
      break;
    case Mode::steady:
      break;
  }
}

void PitchShifter::runHop() noexcept {
  for (std::uint32_t c = 0; c < channelCount_; ++c) analyse(c);
  measureBins();
  findPeaks();
  assignOwners();
  std::swap(phasorRe_, previousPhasorRe_);
  std::swap(phasorIm_, previousPhasorIm_);
  advancePeakPhases();
  std::swap(owner_, previousOwner_);
  for (std::uint32_t c = 0; c < channelCount_; ++c) synthesise(c);
  overlapAdd();
  for (std::uint32_t c = 0; c < channelCount_; ++c) {
    std::swap(spectrumRe_[c], previousRe_[c]);
    std::swap(spectrumIm_[c], previousIm_[c]);
  }
  firstHop_ = false;
}

// The last N inputs, oldest first and ending with the current frame, windowed. They
// wrap around the ring at most once: two straight runs, which GCC vectorises.
void PitchShifter::analyse(std::uint32_t c) noexcept {
  const std::uint32_t n = fftSize_;
  const std::uint32_t ringSize = 2 * n;
  std::uint32_t q = position_ + n + 1;
  if (q >= ringSize) q -= ringSize;
  const std::uint32_t first = std::min(n, ringSize - q);
  const double* ring = inputRing_[c].data();
  // Slots are written in ring order, so when the oldest one holds this generation's
  // input, so do all the later ones: their stamps need no check.
  const bool allCurrent = inputStamps_[q] == generation_;
  const std::uint64_t* stamps = allCurrent ? nullptr : inputStamps_.data();
  windowRun(ring + q, stamps ? stamps + q : nullptr, generation_, window_.data(), first,
            frame_.data());
  windowRun(ring, stamps, generation_, window_.data() + first, n - first,
            frame_.data() + first);
  fft_.forwardReal(frame_.data(), spectrumRe_[c].data(), spectrumIm_[c].data());
}

// Magnitudes summed over the channels, and which channel leads each bin.
void PitchShifter::measureBins() noexcept {
  const std::uint32_t bins = fftSize_ / 2 + 1;
  const double* re0 = spectrumRe_[0].data();
  const double* im0 = spectrumIm_[0].data();
  if (channelCount_ == 1) {
    for (std::uint32_t k = 0; k < bins; ++k) {
      magnitudeSum_[k] = std::sqrt(re0[k] * re0[k] + im0[k] * im0[k]);
      louder_[k] = 0;
    }
    return;
  }
  const double* re1 = spectrumRe_[1].data();
  const double* im1 = spectrumIm_[1].data();
  for (std::uint32_t k = 0; k < bins; ++k) {
    const double m0 = std::sqrt(re0[k] * re0[k] + im0[k] * im0[k]);
    const double m1 = std::sqrt(re1[k] * re1[k] + im1[k] * im1[k]);
    magnitudeSum_[k] = m0 + m1;
    louder_[k] = m1 > m0 ? 1 : 0;
  }
}

void PitchShifter::findPeaks() noexcept {
  const std::uint32_t half = fftSize_ / 2;
  const double* sum = magnitudeSum_.data();
  // Written without a branch: peaks are too irregular for the branch predictor.
  std::uint32_t* peaks = peaks_.data();
  std::size_t count = 0;
  for (std::uint32_t k = 1; k < half; ++k) {
    peaks[count] = k;
    count += (sum[k] >= sum[k - 1]) & (sum[k] > kSilence) & (sum[k] > sum[k + 1]);
  }
  peakCount_ = count;
  if (peakCount_ > 0) return;
  std::uint32_t loudest = 0;
  for (std::uint32_t k = 1; k <= half; ++k) {
    if (sum[k] > sum[loudest]) loudest = k;
  }
  peaks_[0] = loudest;
  peakCount_ = 1;
}

// Each bin goes to its nearest peak, a bin midway between two to the lower one: the
// peaks own contiguous, ascending regions.
void PitchShifter::assignOwners() noexcept {
  const std::uint32_t half = fftSize_ / 2;
  std::uint32_t start = 0;
  for (std::size_t l = 0; l < peakCount_; ++l) {
    const std::uint32_t end = l + 1 < peakCount_ ? (peaks_[l] + peaks_[l + 1]) / 2 : half;
    std::fill(owner_.begin() + start, owner_.begin() + end + 1, peaks_[l]);
    regionEnd_[l] = end;
    start = end + 1;
  }
}

// Advances each peak's synthesis phase by its measured frequency scaled by the
// ratio, continuing the phase of the peak it grew out of. The bins a peak owns are
// turned by the same angle, so one complex rotation per peak replaces a cos and sin
// per bin. Phases are kept as unit vectors: adding or subtracting an angle is then a
// complex product, and only the frequency needs an angle (one atan2 and one sincos
// per peak).
void PitchShifter::advancePeakPhases() noexcept {
  const std::uint32_t half = fftSize_ / 2;
  const double hop = hop_;
  for (std::size_t i = 0; i < peakCount_; ++i) {
    const std::uint32_t u = peaks_[i];
    const std::uint32_t c = louder_[u];
    const double zr = spectrumRe_[c][u], zi = spectrumIm_[c][u];
    double pr, pi;  // the reference phase
    unitOf(zr, zi, pr, pi);
    const double w = 2 * std::numbers::pi * u / fftSize_;
    double frequency = w;
    double br = pr, bi = pi;  // the phase to advance from
    if (!firstHop_) {
      const double step = angleBetween(zr, zi, previousRe_[c][u], previousIm_[c][u]);
      frequency = w + wrapPhase(step - w * hop) / hop;
      const std::uint32_t q = previousOwner_[u];
      if (q != u && q <= half) {
        // The peak moved from q: q's phase plus (reference of u - reference of q).
        const std::uint32_t cq = louder_[q];
        double qr, qi;
        unitOf(spectrumRe_[cq][q], spectrumIm_[cq][q], qr, qi);
        const double dr = pr * qr + pi * qi, di = pi * qr - pr * qi;
        const double sr = previousPhasorRe_[q], si = previousPhasorIm_[q];
        br = sr * dr - si * di;
        bi = sr * di + si * dr;
      } else {
        br = previousPhasorRe_[u];
        bi = previousPhasorIm_[u];
      }
    }
    const double scaled = frequency * ratio_;
    const double advance = scaled * hop;
    const double er = std::cos(advance), ei = std::sin(advance);
    double sr = br * er - bi * ei, si = br * ei + bi * er;
    // One Newton step back to unit length keeps rounding from growing over hops.
    const double g = 1.5 - 0.5 * (sr * sr + si * si);
    sr *= g;
    si *= g;
    phasorRe_[u] = sr;
    phasorIm_[u] = si;
    rotationRe_[i] = sr * pr + si * pi;
    rotationIm_[i] = si * pr - sr * pi;
    silenced_[i] = scaled < 0.0 || scaled >= std::numbers::pi ? 1 : 0;
    // u * ratio + 0.5 is positive: truncation is the floor, and cheaper.
    shift_[i] = static_cast<std::int32_t>(u * ratio_ + 0.5) - static_cast<std::int32_t>(u);
  }
}

// Moves every bin with its peak to the peak's scaled bin, keeping its distance to
// the peak, and turns it by the peak's rotation. The louder channel's reference
// serves both channels, which keeps their phase relation. Regions go up in order,
// so each target bin sums its sources in ascending order.
void PitchShifter::synthesise(std::uint32_t c) noexcept {
  const std::int32_t half = static_cast<std::int32_t>(fftSize_ / 2);
  std::fill(synthesisRe_.begin(), synthesisRe_.end(), 0.0);
  std::fill(synthesisIm_.begin(), synthesisIm_.end(), 0.0);
  const double* __restrict re = spectrumRe_[c].data();
  const double* __restrict im = spectrumIm_[c].data();
  double* __restrict outRe = synthesisRe_.data();
  double* __restrict outIm = synthesisIm_.data();
  std::int32_t start = 0;
  for (std::size_t i = 0; i < peakCount_; ++i) {
    const std::int32_t end = static_cast<std::int32_t>(regionEnd_[i]);
    const std::int32_t s = shift_[i];
    const std::int32_t lo = std::max(start, -s), hi = std::min(end, half - s);
    start = end + 1;
    if (silenced_[i]) continue;
    const double cr = rotationRe_[i], ci = rotationIm_[i];
    for (std::int32_t o = lo; o <= hi; ++o) {
      outRe[o + s] += re[o] * cr - im[o] * ci;
      outIm[o + s] += re[o] * ci + im[o] * cr;  // ignored at bins 0 and N/2
    }
  }
  fft_.inverseReal(synthesisRe_.data(), synthesisIm_.data(), synthesis_[c].data());
}

// Adds the windowed frames to the output ring from the slot after the current one;
// a slot not yet written since the last reset or switch starts from 0. As in
// analyse, two straight runs.
void PitchShifter::overlapAdd() noexcept {
  const std::uint32_t n = fftSize_;
  const std::uint32_t ringSize = 2 * n;
  const std::uint32_t q = position_ + 1 == ringSize ? 0 : position_ + 1;
  const std::uint32_t first = std::min(n, ringSize - q);
  overlapAddRun(q, 0, first);
  overlapAddRun(0, first, n - first);
}

// Slots q to q + count - 1 of the output ring, from value j of the frames on.
void PitchShifter::overlapAddRun(std::uint32_t q, std::uint32_t j,
                                 std::uint32_t count) noexcept {
  std::uint64_t* stamps = outputStamps_.data() + q;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (stamps[i] != generation_) {
      outputRing_[0][q + i] = 0.0;
      outputRing_[1][q + i] = 0.0;
      stamps[i] = generation_;
    }
  }
  for (std::uint32_t c = 0; c < channelCount_; ++c) {
    addWindowed(synthesis_[c].data() + j, synthesisWindow_.data() + j, count,
                outputRing_[c].data() + q);
  }
}

}  // namespace harmonova

struct HNPitchShifter {
  harmonova::PitchShifter core;
};

extern "C" {

HNPitchShifter* HNPitchCreate(void) noexcept { return new (std::nothrow) HNPitchShifter(); }

void HNPitchUnprepare(HNPitchShifter* shifter) noexcept {
  if (shifter) shifter->core.unprepare();
}

void HNPitchDestroy(HNPitchShifter* shifter) noexcept { delete shifter; }

int HNPitchPrepare(HNPitchShifter* shifter, uint32_t channels, double sampleRate) noexcept {
  if (!shifter) return 0;
  return shifter->core.prepare(channels, sampleRate) ? 1 : 0;
}

void HNPitchReset(HNPitchShifter* shifter) noexcept {
  if (shifter) shifter->core.reset();
}

void HNPitchConfigure(HNPitchShifter* shifter, uint32_t immediate, double ratio) noexcept {
  if (shifter) shifter->core.configure(immediate != 0, ratio);
}

void HNPitchFrame(HNPitchShifter* shifter, const double* input, double* delayed,
                  double* shifted) noexcept {
  if (!input || !delayed || !shifted) return;
  if (!shifter) {
    for (int c = 0; c < 2; ++c) delayed[c] = shifted[c] = input[c];
    return;
  }
  shifter->core.frame(input, delayed, shifted);
}

uint32_t HNPitchLatency(const HNPitchShifter* shifter) noexcept {
  return shifter ? shifter->core.latency() : 0;
}

uint32_t HNPitchReady(const HNPitchShifter* shifter) noexcept {
  return shifter && shifter->core.ready() ? 1 : 0;
}

}  // extern "C"
