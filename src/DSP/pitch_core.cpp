#include "DSP/pitch_core.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <utility>

#include "DSP/phase_math.h"
#include "DSP/vector_loops.h"

namespace harmonova {
namespace {

constexpr double kRingLimit = 1e6;
constexpr double kSilence = 1e-15;

double sanitise(double v) {
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, -kRingLimit, kRingLimit);
}

// Below this squared magnitude (or at a non-finite one) an angle is taken with atan2,
// which has defined results for zeros and extremes where a division would not.
constexpr double kTinyNorm = 1e-200;
constexpr double kHugeNorm = std::numeric_limits<double>::max();

// Both comparisons are made (& rather than &&): loops over it stay free of branches.
bool ordinary(double norm) { return (norm > kTinyNorm) & (norm <= kHugeNorm); }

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
HN_WIDE_VECTORS void windowRun(const double* __restrict ring, const std::uint64_t* __restrict stamps,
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

HN_WIDE_VECTORS void addWindowed(const double* __restrict frame, const double* __restrict window,
                                 std::uint32_t count, double* __restrict ring) {
  for (std::uint32_t j = 0; j < count; ++j) ring[j] += sanitise(frame[j] * window[j]);
}

// What stepPeakLanes() reads and writes: one value per peak in each array.
struct PeakLanes {
  const double* bin;
  const double* re;  // this hop's bin of the louder channel
  const double* im;
  const double* previousRe;  // the last hop's
  const double* previousIm;
  const double* fromRe;  // the bin the peak moved from (its own when it did not)
  const double* fromIm;
  const double* baseRe;  // that bin's last synthesis phase
  const double* baseIm;
  const double* moved;  // 1 when it moved
  const double* turnRe;  // the bin's turn per hop
  const double* turnIm;
  double* phasorRe;  // the new synthesis phase
  double* phasorIm;
  double* scaled;  // the frequency times the ratio
  double* exact;   // 1 where stepPeakExactly() must step it again
  double* rotationRe;  // from analysis to synthesis phase
  double* rotationIm;
};

// The phase step of `count` peaks. The frequency comes from the angle between
// this hop's and the last hop's bin (one phaseAngle), and the hop's turn
// e^(i ratio (w hop + delta)) is the bin's table turn times unitPhasor(ratio
// delta), with |ratio delta| <= 2 pi. Marks the peaks whose spectra are too small
// or too large for this arithmetic (exact).
template <bool FirstHop>
HN_WIDE_VECTORS void stepPeakLanes(const PeakLanes& l, std::uint32_t hopSize,
                                   std::uint32_t fftSize, double ratio,
                                   std::size_t count) noexcept {
  const double hop = hopSize;
  const double perHop = 1.0 / hopSize;
  const double perSize = 1.0 / fftSize;
  // Each lane reads and writes only its own index.
  HN_DISJOINT_LOOP
  for (std::size_t i = 0; i < count; ++i) {
    const double zr = l.re[i], zi = l.im[i];
    const double zn = zr * zr + zi * zi;
    const double zs = 1.0 / std::sqrt(zn);
    const double pr = zr * zs, pi = zi * zs;  // the reference phase
    const double w = 2 * std::numbers::pi * l.bin[i] * perSize;  // N is a power of two
    double delta = 0.0;
    double br = pr, bi = pi;  // the phase to advance from
    bool exact = !ordinary(zn);
    if constexpr (!FirstHop) {
      const double qr = l.previousRe[i], qi = l.previousIm[i];
      const double step = dsp::phaseAngle(zi * qr - zr * qi, zr * qr + zi * qi);
      delta = dsp::wrapPhase(step - w * hop);
      // From a peak that moved from bin q: q's phase plus (reference of u -
      // reference of q); fromRe/fromIm are u's own bin when it did not move.
      const double fr = l.fromRe[i], fi = l.fromIm[i];
      const double fn = fr * fr + fi * fi;
      const double fs = 1.0 / std::sqrt(fn);
      const double ur = fr * fs, ui = fi * fs;
      const double dr = pr * ur + pi * ui, di = pi * ur - pr * ui;
      const double sr = l.baseRe[i], si = l.baseIm[i];
      const bool fromOther = l.moved[i] != 0.0;
      br = fromOther ? sr * dr - si * di : sr;
      bi = fromOther ? sr * di + si * dr : si;
      exact |= !ordinary(qr * qr + qi * qi);
      exact |= fromOther & !ordinary(fn);
    }
    const double frequency = w + delta * perHop;  // the hop is a power of two
    double er, ei;
    dsp::unitPhasor(ratio * delta, er, ei);
    const double tr = l.turnRe[i] * er - l.turnIm[i] * ei;
    const double ti = l.turnRe[i] * ei + l.turnIm[i] * er;
    double sr = br * tr - bi * ti, si = br * ti + bi * tr;
    // One Newton step back to unit length keeps rounding from growing over hops.
    const double g = 1.5 - 0.5 * (sr * sr + si * si);
    sr *= g;
    si *= g;
    l.phasorRe[i] = sr;
    l.phasorIm[i] = si;
    l.rotationRe[i] = sr * pr + si * pi;
    l.rotationIm[i] = si * pr - sr * pi;
    l.scaled[i] = frequency * ratio;
    l.exact[i] = exact ? 1.0 : 0.0;
  }
}

// out[k] = |re[k] + i im[k]|.
HN_WIDE_VECTORS void magnitudes(const double* __restrict re, const double* __restrict im,
                                std::uint32_t count, double* __restrict out) {
  for (std::uint32_t k = 0; k < count; ++k) out[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
}

HN_WIDE_VECTORS void sumOf(const double* __restrict a, const double* __restrict b,
                           std::uint32_t count, double* __restrict out) {
  for (std::uint32_t k = 0; k < count; ++k) out[k] = a[k] + b[k];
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
      magnitude_[c].assign(bins, 0.0);
      previousRe_[c].assign(bins, 0.0);
      previousIm_[c].assign(bins, 0.0);
      synthesis_[c].assign(n, 0.0);
      synthesisRe_[c].assign(bins, 0.0);
      synthesisIm_[c].assign(bins, 0.0);
    }
    inputStamps_.assign(ring, 0);
    outputStamps_.assign(ring, 0);
    magnitudeSum_.assign(bins, 0.0);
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
    lanes_.assign(kLaneCount * bins, 0.0);
    laneStride_ = bins;
    turnRe_.assign(bins, 0.0);
    turnIm_.assign(bins, 0.0);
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
  overlapContinues_ = false;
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
  overlapContinues_ = false;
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
  synthesise();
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

// Magnitudes per channel and summed over the channels. Which channel leads a bin
// is asked only at the peaks (louder()).
void PitchShifter::measureBins() noexcept {
  const std::uint32_t bins = fftSize_ / 2 + 1;
  if (channelCount_ == 1) {
    magnitudes(spectrumRe_[0].data(), spectrumIm_[0].data(), bins, magnitude_[0].data());
    std::copy_n(magnitude_[0].data(), bins, magnitudeSum_.data());
    return;
  }
  for (std::uint32_t c = 0; c < 2; ++c) {
    magnitudes(spectrumRe_[c].data(), spectrumIm_[c].data(), bins, magnitude_[c].data());
  }
  sumOf(magnitude_[0].data(), magnitude_[1].data(), bins, magnitudeSum_.data());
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
    // A plain loop: most regions span a few bins, too few for std::fill's call.
    for (std::uint32_t k = start; k <= end; ++k) owner_[k] = peaks_[l];
    regionEnd_[l] = end;
    start = end + 1;
  }
}

// Advances each peak's synthesis phase by its measured frequency scaled by the
// ratio, continuing the phase of the peak it grew out of. The bins a peak owns are
// turned by the same angle, so one complex rotation per peak replaces a cos and sin
// per bin. Phases are kept as unit vectors: adding or subtracting an angle is then a
// complex product, and only the frequency needs an angle.
//
// Three passes over the peaks: gather what each needs from the bins, step all of
// them in one loop without calls or branches (it vectorises), and put the results
// back; a peak whose spectrum is too small or too large for that loop's arithmetic
// is stepped again by stepPeakExactly().
void PitchShifter::advancePeakPhases() noexcept {
  if (turnRatio_ != ratio_) fillTurns();
  gatherPeaks();
  stepPeaks();
  const double pi = std::numbers::pi;
  for (std::size_t i = 0; i < peakCount_; ++i) {
    const std::uint32_t u = peaks_[i];
    if (lane(Lane::exact)[i] != 0.0) stepPeakExactly(i);
    phasorRe_[u] = lane(Lane::phasorRe)[i];
    phasorIm_[u] = lane(Lane::phasorIm)[i];
    const double scaled = lane(Lane::scaled)[i];
    silenced_[i] = scaled < 0.0 || scaled >= pi ? 1 : 0;
    // u * ratio + 0.5 is positive: truncation is the floor, and cheaper.
    shift_[i] = static_cast<std::int32_t>(u * ratio_ + 0.5) - static_cast<std::int32_t>(u);
  }
}

// e^(i ratio w hop) for every bin (w = 2 pi k / N): the turn a peak at bin k takes
// in one hop at its bin's own frequency. Once per ratio, at its first hop.
void PitchShifter::fillTurns() noexcept {
  const std::uint32_t bins = fftSize_ / 2 + 1;
  const double hop = hop_;
  for (std::uint32_t k = 0; k < bins; ++k) {
    const double w = 2 * std::numbers::pi * k / fftSize_;
    const double advance = w * ratio_ * hop;
    turnRe_[k] = std::cos(advance);
    turnIm_[k] = std::sin(advance);
  }
  turnRatio_ = ratio_;
}

// Per peak u, from its louder channel c: this hop's and the last hop's bin, the bin
// it moved from (q, or u itself) with q's spectrum and last synthesis phase, and
// u's turn.
void PitchShifter::gatherPeaks() noexcept {
  const std::uint32_t half = fftSize_ / 2;
  double* bin = lane(Lane::bin);
  double* re = lane(Lane::re);
  double* im = lane(Lane::im);
  double* turnRe = lane(Lane::turnRe);
  double* turnIm = lane(Lane::turnIm);
  double* previousRe = lane(Lane::previousRe);
  double* previousIm = lane(Lane::previousIm);
  double* fromRe = lane(Lane::fromRe);
  double* fromIm = lane(Lane::fromIm);
  double* baseRe = lane(Lane::baseRe);
  double* baseIm = lane(Lane::baseIm);
  double* moved = lane(Lane::moved);
  const bool later = !firstHop_;  // a first hop has no last hop to continue
  for (std::size_t i = 0; i < peakCount_; ++i) {
    const std::uint32_t u = peaks_[i];
    const std::uint32_t c = louder(u);
    bin[i] = u;
    re[i] = spectrumRe_[c][u];
    im[i] = spectrumIm_[c][u];
    turnRe[i] = turnRe_[u];
    turnIm[i] = turnIm_[u];
    if (!later) continue;
    previousRe[i] = previousRe_[c][u];
    previousIm[i] = previousIm_[c][u];
    const std::uint32_t q = previousOwner_[u];
    const bool fromOther = q != u && q <= half;
    const std::uint32_t from = fromOther ? q : u;
    const std::uint32_t cq = fromOther ? louder(q) : c;
    fromRe[i] = spectrumRe_[cq][from];
    fromIm[i] = spectrumIm_[cq][from];
    baseRe[i] = previousPhasorRe_[from];
    baseIm[i] = previousPhasorIm_[from];
    moved[i] = fromOther ? 1.0 : 0.0;
  }
}

// The phase step of every gathered peak (stepPeakLanes()); on the first hop
// there is no last hop, and the frequency is the bin's own.
void PitchShifter::stepPeaks() noexcept {
  const PeakLanes lanes{lane(Lane::bin),      lane(Lane::re),         lane(Lane::im),
                        lane(Lane::previousRe), lane(Lane::previousIm), lane(Lane::fromRe),
                        lane(Lane::fromIm),   lane(Lane::baseRe),     lane(Lane::baseIm),
                        lane(Lane::moved),    lane(Lane::turnRe),     lane(Lane::turnIm),
                        lane(Lane::phasorRe), lane(Lane::phasorIm),   lane(Lane::scaled),
                        lane(Lane::exact),    rotationRe_.data(),     rotationIm_.data()};
  if (firstHop_) {
    stepPeakLanes<true>(lanes, hop_, fftSize_, ratio_, peakCount_);
  } else {
    stepPeakLanes<false>(lanes, hop_, fftSize_, ratio_, peakCount_);
  }
}

// stepPeaks() for peak i, with atan2, cos and sin where a spectrum's squared
// magnitude is below 1e-200 or not finite.
void PitchShifter::stepPeakExactly(std::size_t i) noexcept {
  const std::uint32_t half = fftSize_ / 2;
  const double hop = hop_;
  const std::uint32_t u = peaks_[i];
  const std::uint32_t c = louder(u);
  const double zr = spectrumRe_[c][u], zi = spectrumIm_[c][u];
  double pr, pi;  // the reference phase
  unitOf(zr, zi, pr, pi);
  const double w = 2 * std::numbers::pi * u / fftSize_;
  double frequency = w;
  double br = pr, bi = pi;  // the phase to advance from
  if (!firstHop_) {
    const double step = angleBetween(zr, zi, previousRe_[c][u], previousIm_[c][u]);
    frequency = w + dsp::wrapPhase(step - w * hop) / hop;
    const std::uint32_t q = previousOwner_[u];
    if (q != u && q <= half) {
      const std::uint32_t cq = louder(q);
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
  const double g = 1.5 - 0.5 * (sr * sr + si * si);
  sr *= g;
  si *= g;
  lane(Lane::phasorRe)[i] = sr;
  lane(Lane::phasorIm)[i] = si;
  rotationRe_[i] = sr * pr + si * pi;
  rotationIm_[i] = si * pr - sr * pi;
  lane(Lane::scaled)[i] = scaled;
}

// Moves every bin with its peak to the peak's scaled bin, keeping its distance to
// the peak, and turns it by the peak's rotation. The louder channel's reference
// serves both channels, which keeps their phase relation. Regions go up in order,
// so each target bin sums its sources in ascending order.
void PitchShifter::synthesise() noexcept {
  if (channelCount_ == 2) {
    synthesiseRegions<2>();
  } else {
    synthesiseRegions<1>();
  }
  for (std::uint32_t c = 0; c < channelCount_; ++c) {
    fft_.inverseReal(synthesisRe_[c].data(), synthesisIm_[c].data(), synthesis_[c].data());
  }
}

// Both channels in one walk over the regions: they share the regions, shifts and
// rotations.
template <std::uint32_t Channels>
void PitchShifter::synthesiseRegions() noexcept {
  const std::int32_t half = static_cast<std::int32_t>(fftSize_ / 2);
  const double* re[Channels];
  const double* im[Channels];
  double* outRe[Channels];
  double* outIm[Channels];
  for (std::uint32_t c = 0; c < Channels; ++c) {
    std::fill(synthesisRe_[c].begin(), synthesisRe_[c].end(), 0.0);
    std::fill(synthesisIm_[c].begin(), synthesisIm_[c].end(), 0.0);
    re[c] = spectrumRe_[c].data();
    im[c] = spectrumIm_[c].data();
    outRe[c] = synthesisRe_[c].data();
    outIm[c] = synthesisIm_[c].data();
  }
  std::int32_t start = 0;
  for (std::size_t i = 0; i < peakCount_; ++i) {
    const std::int32_t end = static_cast<std::int32_t>(regionEnd_[i]);
    const std::int32_t s = shift_[i];
    const std::int32_t lo = std::max(start, -s), hi = std::min(end, half - s);
    start = end + 1;
    if (silenced_[i]) continue;
    const double cr = rotationRe_[i], ci = rotationIm_[i];
    for (std::int32_t o = lo; o <= hi; ++o) {
      for (std::uint32_t c = 0; c < Channels; ++c) {
        outRe[c][o + s] += re[c][o] * cr - im[c][o] * ci;
        outIm[c][o + s] += re[c][o] * ci + im[c][o] * cr;  // ignored at bins 0 and N/2
      }
    }
  }
}

// Adds the windowed frames to the output ring from the slot after the current one;
// a slot not yet written since the last reset or switch starts from 0. As in
// analyse, two straight runs.
void PitchShifter::overlapAdd() noexcept {
  const std::uint32_t n = fftSize_;
  const std::uint32_t ringSize = 2 * n;
  const std::uint32_t q = position_ + 1 == ringSize ? 0 : position_ + 1;
  const std::uint32_t first = std::min(n, ringSize - q);
  // One hop after the last one, the slots it wrote and nobody has read yet lead
  // the run: their stamps are current without a look.
  const std::uint32_t current = overlapContinues_ ? n - hop_ : 0;
  overlapAddRun(q, 0, first, current);
  overlapAddRun(0, first, n - first, current > first ? current - first : 0);
  overlapContinues_ = true;
}

// Slots q to q + count - 1 of the output ring, from value j of the frames on; the
// first `current` of them are known to hold this generation's sums.
void PitchShifter::overlapAddRun(std::uint32_t q, std::uint32_t j, std::uint32_t count,
                                 std::uint32_t current) noexcept {
  std::uint64_t* stamps = outputStamps_.data() + q;
  for (std::uint32_t i = std::min(current, count); i < count; ++i) {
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
