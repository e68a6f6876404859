#include "testing/linux/engine_tap.h"

#include "DSP/NativeAudioTap.h"
#include "platform/linux/gst_audio_tap.h"

namespace harmonova::testing {

AudioProcessingTapRef engineTap(HNDSPEngine* engine) {
  static GstAudioTapFactory factory;
  installAudioProcessingTapFactory(&factory);
  AudioProcessingTapRef tap = AudioProcessingTapRef::adopt(HNNativeAudioTapCreate(engine));
  installAudioProcessingTapFactory(nullptr);
  return tap;
}

}  // namespace harmonova::testing
