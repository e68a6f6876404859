// Helpers shared by the effects-engine tests: an owning engine handle, a
// settings record with neutral defaults, and generated signals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "DSP/dsp_core.h"

namespace harmonova::testing {

// Neutral settings: effects off, flat, pitch 1.
struct DSPTestSettings {
  std::uint32_t enabled = 0;
  float gains[5] = {0, 0, 0, 0, 0};
  float preampDb = 0;
  float reverb = 0;
  float echo = 0;
  std::uint32_t normalization = 0;
  float pitch = 1.0f;
  std::uint32_t revision = 1;
};

// Settings with the effects on and everything else neutral.
inline DSPTestSettings enabledDSPTestSettings() {
  DSPTestSettings s;
  s.enabled = 1;
  return s;
}

// Owns one reference to a fresh engine.
class DSPTestEngine {
 public:
  DSPTestEngine() : engine_(HNDSPCreate()) {}
  ~DSPTestEngine() { HNDSPRelease(engine_); }
  DSPTestEngine(const DSPTestEngine&) = delete;
  DSPTestEngine& operator=(const DSPTestEngine&) = delete;

  HNDSPEngine* get() const { return engine_; }

  std::uint32_t configure(const DSPTestSettings& s) {
    return HNDSPConfigurePitch(engine_, s.enabled, s.gains, 5, s.preampDb, s.reverb, s.echo,
                               s.normalization, s.pitch, s.revision);
  }

  std::uint32_t prepare(std::uint32_t channels, double rate, std::uint32_t maxFrames = 4096) {
    return HNDSPPrepare(engine_, channels, maxFrames, rate);
  }

  HNDSPMetrics metrics() const { return HNDSPReadMetrics(engine_); }

  // Processes planar buffers in blocks of `block` frames, as a render callback would.
  void process(std::vector<float>& left, std::vector<float>* right, std::uint32_t block = 512) {
    for (std::size_t at = 0; at < left.size(); at += block) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, left.size() - at));
      HNDSPProcess(engine_, left.data() + at, right ? right->data() + at : nullptr, n, 1);
    }
  }

 private:
  HNDSPEngine* engine_;
};

inline std::vector<float> sine(double hz, double amplitude, double rate, std::size_t frames) {
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    out[n] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate));
  }
  return out;
}

inline double peakOf(const std::vector<float>& v, std::size_t from = 0) {
  double peak = 0;
  for (std::size_t i = from; i < v.size(); ++i) peak = std::max(peak, std::fabs(double{v[i]}));
  return peak;
}

inline double rmsOf(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double{v[i]} * v[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace harmonova::testing
