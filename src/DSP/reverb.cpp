/*
 * Sizes the delay lines and sets the gains that process() reads on each frame. prepare() rounds
 * lengths to whole frames and stops at the first failed allocation; release() then frees the
 * lines, while reset() clears them for reuse. Ramp calls end in updateGains(), so the dry and wet
 * gains follow the current amount.
 */
#include "DSP/reverb.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace harmonova::dsp {
namespace {

constexpr double kCombSeconds[Reverb::kCombCount] = {0.0297, 0.0371, 0.0411, 0.0437};
constexpr double kAllpassSeconds[Reverb::kAllpassCount] = {0.005, 0.0017};
constexpr double kCombSpread[2] = {1.0, 1.011};
constexpr double kAllpassSpread[2] = {1.0, 1.017};

}  // namespace

bool Reverb::prepare(const ProcessSetup& setup) noexcept {
  const auto frames = [&setup](double seconds) {
    return static_cast<std::uint32_t>(std::llround(seconds * setup.sampleRate));
  };
  for (std::uint32_t c = 0; c < setup.channels; ++c) {
    for (std::uint32_t j = 0; j < kCombCount; ++j) {
      const double t = kCombSeconds[j] * kCombSpread[c];
      if (!combs_[c][j].allocate(frames(t))) return false;
      // Both channels fade alike because t includes the spread: t = 0.0297 gives 0.001^0.02475,
      // about 0.843 per trip round the comb.
      combFeedback_[c][j] = std::pow(0.001, t / 1.2);  // 60 dB down in 1.2 s
    }
    for (std::uint32_t k = 0; k < kAllpassCount; ++k) {
      if (!allpasses_[c][k].allocate(frames(kAllpassSeconds[k] * kAllpassSpread[c]))) return false;
    }
  }
  clearDamping();
  return true;
}

void Reverb::release() noexcept {
  // Covers both channels whatever the current setup, so lines from an earlier stereo prepare() are
  // freed too.
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (DelayLine& line : combs_[c]) line.release();
    for (DelayLine& line : allpasses_[c]) line.release();
  }
  clearDamping();
}

void Reverb::reset() noexcept {
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (DelayLine& line : combs_[c]) line.clear();
    for (DelayLine& line : allpasses_[c]) line.clear();
  }
  clearDamping();
}

// This state feeds back into the combs, so leftovers would sound again in cleared lines.
void Reverb::clearDamping() noexcept {
  for (double(&channel)[kCombCount] : combMemory_) {
    std::fill(std::begin(channel), std::end(channel), 0.0);
  }
}

void Reverb::jumpToTarget() noexcept {
  amount_.jumpToTarget();
  updateGains();
}

void Reverb::startRamp(double frames) noexcept {
  amount_.start(frames);
  updateGains();
}

void Reverb::advanceRamp(bool last) noexcept {
  amount_.advance(last);
  updateGains();
}

void Reverb::updateGains() noexcept {
  // At r = 0.5 dry is about 0.707 and wet 0.495.
  const double r = amount_.current;
  dryGain_ = std::cos(r * std::numbers::pi / 2.0);
  wetGain_ = 0.7 * std::sin(r * std::numbers::pi / 2.0);
}

}  // namespace harmonova::dsp
