// engineTap(): the effects engine's own tap (HNNativeAudioTapCreate), made by
// the Linux tap factory, as the effects binding makes it for a player item.
// Null when the engine is null or the tap cannot be made. Test thread only.
#pragma once

#include "DSP/dsp_core.h"
#include "platform/audio_mix.h"

namespace harmonova::testing {

[[nodiscard]] AudioProcessingTapRef engineTap(HNDSPEngine* engine);

}  // namespace harmonova::testing
