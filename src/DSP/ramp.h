// A setting that moves linearly from its current value to its target, one step
// per frame, so a change is heard without a click.
#pragma once

namespace harmonova::dsp {

struct Ramp {
  double current = 0;
  double target = 0;
  double step = 0;

  // Whether the value counts: an effect amount or a mix at or below 1e-6 is off.
  [[nodiscard]] bool audible() const noexcept { return current > 1e-6; }

  void jumpToTarget() noexcept { current = target; }

  // Spreads the way to the target over `frames` frames.
  void start(double frames) noexcept { step = (target - current) / frames; }

  // One frame of the ramp; the `last` one lands exactly on the target.
  void advance(bool last) noexcept { current = last ? target : current + step; }
};

}  // namespace harmonova::dsp
