// The echo stage of the effects engine: one 280 ms delay line per channel, fed
// back at 0.55 x amount and heard at 0.6 x amount. It is fed from the signal
// before the reverb, so no reverb enters the echo.
//
// Render side, like every stage; only prepare() and release() allocate or free.
#pragma once

#include <cstdint>

#include "DSP/delay_line.h"
#include "DSP/process_setup.h"
#include "DSP/ramp.h"

namespace harmonova::dsp {

class Echo {
 public:
  // Allocates the lines for `setup`. False when out of memory; release() then
  // frees what was allocated.
  [[nodiscard]] bool prepare(const ProcessSetup& setup) noexcept;
  void release() noexcept;

  // Clears the repeats in constant time.
  void reset() noexcept;

  void setTarget(double amount) noexcept { amount_.target = amount; }
  void jumpToTarget() noexcept { amount_.jumpToTarget(); }
  void startRamp(double frames) noexcept { amount_.start(frames); }
  void advanceRamp(bool last) noexcept { amount_.advance(last); }

  // Whether the current amount is heard at all.
  [[nodiscard]] bool audible() const noexcept { return amount_.audible(); }

  // One frame: feeds y[c] into the line and adds the repeat to r[c]. Only while
  // audible().
  template <std::uint32_t Channels>
  void process(const double* y, double* r) noexcept {
    const double e = amount_.current;
    for (std::uint32_t c = 0; c < Channels; ++c) {
      DelayLine& line = lines_[c];
      const double repeat = e * line.read();
      line.write(y[c] + 0.55 * repeat);
      r[c] += 0.6 * repeat;
    }
  }

 private:
  Ramp amount_;
  DelayLine lines_[2];
};

}  // namespace harmonova::dsp
