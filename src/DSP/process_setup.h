// What every stage of the effects engine learns when the engine is prepared.
#pragma once

#include <cstdint>

namespace harmonova::dsp {

struct ProcessSetup {
  double sampleRate = 0;        // Hz, 8000 to 384000
  std::uint32_t channels = 0;   // 1 or 2
  std::uint32_t maxFrames = 0;  // the largest block the engine is given, frames
};

}  // namespace harmonova::dsp
