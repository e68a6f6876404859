// How a complete settings set reaches the effects engine's render side: the
// main thread writes it, the render side picks it up whole at the start of a
// block, and neither ever waits.
//
// One writer (the main thread, one call at a time) and one reader (the render
// side). The words are guarded by a sequence word: odd while a write is under
// way, advanced once before and once after it; a read that sees it change, or
// odd, tries again, at most three times.
#pragma once

#include <atomic>
#include <cstdint>

#include "DSP/equaliser.h"

namespace harmonova::dsp {

// The settings in force, as the render side keeps them.
struct SettingsSnapshot {
  std::uint32_t enabled = 0;
  std::uint32_t normalization = 0;
  float gains[Equaliser::kBandCount] = {};
  float preampDb = 0;
  float reverb = 0;
  float echo = 0;
  float pitch = 0;
  std::uint32_t revision = 0;
};

class SettingsExchange {
 public:
  // Main thread. Publishes `settings` (already validated); may run while the
  // render side reads.
  void write(const SettingsSnapshot& settings) noexcept;

  // read()
  //
  // Render side. Copies the last complete set into `out` and returns true; false
  // (with `out` unchanged) when three attempts overlapped a write.
  [[nodiscard]] bool read(SettingsSnapshot& out) const noexcept;

  // Any thread: the last written revision and pitch ratio, each read on its own.
  [[nodiscard]] std::uint32_t revision() const noexcept;
  [[nodiscard]] float pitch() const noexcept;

 private:
  std::atomic<std::uint32_t> sequence_{0};
  // At creation: pitch 1 and revision 1, everything else 0.
  std::atomic<std::uint32_t> enabled_{0};
  std::atomic<float> gains_[Equaliser::kBandCount] = {};
  std::atomic<float> preampDb_{0};
  std::atomic<float> reverb_{0};
  std::atomic<float> echo_{0};
  std::atomic<std::uint32_t> normalization_{0};
  std::atomic<float> pitch_{1.0f};
  std::atomic<std::uint32_t> revision_{1};
};

}  // namespace harmonova::dsp
