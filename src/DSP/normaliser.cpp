/*
 * Derives per-frame gain factors for 1 and 160 dB per second, so slewing mostly multiplies;
 * reset() keeps gainDb_ and gain_ at the same level.
 */
#include "DSP/normaliser.h"

namespace harmonova::dsp {

void Normaliser::prepare(const ProcessSetup& setup) noexcept {
  const double fs = setup.sampleRate;
  meter_.prepare(setup);
  sampleRate_ = fs;
  slowUp_ = std::pow(10.0, 1.0 / (20.0 * fs));
  slowDown_ = 1.0 / slowUp_;
  fastUp_ = std::pow(10.0, 160.0 / (20.0 * fs));
  fastDown_ = 1.0 / fastUp_;
  reset();
}

void Normaliser::reset() noexcept {
  meter_.reset();
  gainDb_ = 0;
  targetDb_ = 0;
  gain_ = 1.0;
}

}  // namespace harmonova::dsp
