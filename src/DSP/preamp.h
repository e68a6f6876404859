// The preamp stage of the effects engine: the user's preamp gain lowered by the
// equaliser's largest boost, so a boosted band keeps its headroom. It ramps with
// the other settings. It has no memory and nothing that depends on the rate, so
// it needs no prepare() or reset().
#pragma once

#include <cmath>

#include "DSP/ramp.h"
#include "DSP/samples.h"

namespace harmonova::dsp {

class Preamp {
 public:
  // The gain to reach: `preampDb` less `largestBoostDb`, as a factor.
  void setTarget(float preampDb, double largestBoostDb) noexcept {
    gain_.target = std::pow(10.0, (static_cast<double>(preampDb) - largestBoostDb) / 20.0);
  }

  void jumpToTarget() noexcept { gain_.jumpToTarget(); }
  void startRamp(double frames) noexcept { gain_.start(frames); }
  void advanceRamp(bool last) noexcept { gain_.advance(last); }

  // One frame; 0 where the product is not finite.
  [[nodiscard]] ChannelPair process(ChannelPair v) const noexcept {
    return finiteOrZero(v * gain_.current);
  }

 private:
  Ramp gain_{1.0, 1.0, 0.0};
};

}  // namespace harmonova::dsp
