// A delay line of 32-bit samples, as the reverb and the echo use them.
//
// Cleared in constant time: a slot holds its sample only while its stamp equals
// the line's generation, so advancing the generation empties every slot at once.
// Sample and stamp share a slot so each line is one memory stream. Only
// allocate() and release() allocate or free; read() and write() are the render
// path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "DSP/samples.h"

namespace harmonova::dsp {

class DelayLine {
 public:
  DelayLine() = default;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  ~DelayLine() { release(); }

  // allocate()
  //
  // Zero-filled slots for a delay of `length` frames (at least 1); on failure the
  // line stays empty and false is returned. Allocates.
  [[nodiscard]] bool allocate(std::uint32_t length) noexcept;

  // Frees the slots; the line is empty until allocated again.
  void release() noexcept;

  // Empties the line: every slot reads 0 until written again. Constant time.
  void clear() noexcept {
    position_ = 0;
    generation_ = nextGeneration(generation_);
  }

  // The sample written `length` frames ago (0 for an empty slot).
  [[nodiscard]] double read() const noexcept {
    const Slot& slot = slots_[position_];
    return slot.stamp == generation_ ? slot.sample : 0.0;
  }

  // Stores `v` (0 when not finite, clamped to +-16 so no feedback can run away)
  // and advances.
  void write(double v) noexcept {
    Slot& slot = slots_[position_];
    slot.sample = static_cast<float>(std::clamp(finiteOrZero(v), -kLimit, kLimit));
    slot.stamp = generation_;
    if (++position_ == length_) position_ = 0;
  }

 private:
  static constexpr double kLimit = 16.0;

  struct Slot {
    float sample;
    std::uint64_t stamp;
  };

  // Generation 0 is never current, so after the largest comes 1.
  static std::uint64_t nextGeneration(std::uint64_t g) noexcept {
    return g == std::numeric_limits<std::uint64_t>::max() ? 1 : g + 1;
  }

  Slot* slots_ = nullptr;
  std::uint64_t generation_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t position_ = 0;
};

}  // namespace harmonova::dsp
