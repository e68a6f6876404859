/*
 * Turns five band gains in dB into biquad coefficients and moves the running filters onto them.
 * setGains() writes only the targets, using the rate prepare() stored, so a new rate needs the
 * gains set again. The filters change once jumpToTarget() copies the targets, or as advanceRamp()
 * adds the steps startRamp() worked out. Both ways keep the filter memory; prepare() and reset()
 * clear it.
 */
#include "DSP/equaliser.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace harmonova::dsp {
namespace {

constexpr double kBandHz[Equaliser::kBandCount] = {60, 230, 910, 3600, 14000};

// RBJ audio-EQ cookbook: shelves with slope 1 for the outer bands, peaks with
// Q 1 between them.
BiquadCoefficients designBand(std::uint32_t band, double gainDb, double fs) {
  // A is the square root of the linear gain: a peak reaches A * A at its centre, so 12 dB gives A
  // of about 1.995 and a gain of about 3.98.
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * std::numbers::pi * kBandHz[band] / fs;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  double b0, b1, b2, a0, a1, a2;
  if (band == 0 || band == Equaliser::kBandCount - 1) {
    const double alpha = sw * 0.7071067811865476;
    const double k = 2.0 * std::sqrt(A) * alpha;
    const double sign = band == 0 ? 1.0 : -1.0;  // low shelf: +, high shelf: -
    b0 = A * ((A + 1) - sign * (A - 1) * cw + k);
    b1 = sign * 2.0 * A * ((A - 1) - sign * (A + 1) * cw);
    b2 = A * ((A + 1) - sign * (A - 1) * cw - k);
    a0 = (A + 1) + sign * (A - 1) * cw + k;
    a1 = -sign * 2.0 * ((A - 1) + sign * (A + 1) * cw);
    a2 = (A + 1) + sign * (A - 1) * cw - k;
  } else {
    const double alpha = sw / 2.0;
    b0 = 1 + alpha * A;
    b1 = -2 * cw;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * cw;
    a2 = 1 - alpha / A;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

void Equaliser::prepare(const ProcessSetup& setup) noexcept {
  sampleRate_ = setup.sampleRate;
  reset();
}

void Equaliser::reset() noexcept { std::fill(std::begin(state_), std::end(state_), BiquadState{}); }

Equaliser::Design Equaliser::setGains(const float (&gains)[kBandCount]) noexcept {
  Design design;
  for (std::uint32_t i = 0; i < kBandCount; ++i) {
    const double gain = gains[i];
    design.largestBoostDb = std::max(design.largestBoostDb, gain);
    // At 22050 Hz the limit is 10804.5 Hz, so the 14000 Hz shelf stays flat and a non-zero gain on
    // it sets unsupported.
    if (kBandHz[i] < 0.49 * sampleRate_) {
      design.activeBandMask |= 1u << i;
      target_[i] = std::fabs(gain) < 1e-8 ? kIdentityBiquad : designBand(i, gain, sampleRate_);
    } else {
      target_[i] = kIdentityBiquad;
      if (std::fabs(gain) > 1e-6) design.unsupported = true;
    }
  }
  return design;
}

void Equaliser::jumpToTarget() noexcept {
  std::copy(std::begin(target_), std::end(target_), std::begin(current_));
}

void Equaliser::startRamp(double frames) noexcept {
  for (std::uint32_t i = 0; i < kBandCount; ++i) {
    const BiquadCoefficients& from = current_[i];
    const BiquadCoefficients& to = target_[i];
    // Steps start from current_, so a new ramp can begin midway through another without a jump;
    // frames must not be zero.
    step_[i] = {(to.b0 - from.b0) / frames, (to.b1 - from.b1) / frames, (to.b2 - from.b2) / frames,
                (to.a1 - from.a1) / frames, (to.a2 - from.a2) / frames};
  }
}

void Equaliser::advanceRamp(bool last) noexcept {
  // Copying the targets drops the rounding error summed over the steps.
  if (last) {
    jumpToTarget();
    return;
  }
  for (std::uint32_t i = 0; i < kBandCount; ++i) {
    BiquadCoefficients& c = current_[i];
    const BiquadCoefficients& d = step_[i];
    c.b0 += d.b0;
    c.b1 += d.b1;
    c.b2 += d.b2;
    c.a1 += d.a1;
    c.a2 += d.a2;
  }
}

}  // namespace harmonova::dsp
