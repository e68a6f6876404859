/*
 * Makes taps with one static factory, which stays alive until the program ends and so outlasts its
 * callers.
 */
#include "testing/linux/engine_tap.h"

#include "DSP/NativeAudioTap.h"
#include "platform/linux/gst_audio_tap.h"

namespace harmonova::testing {

AudioProcessingTapRef engineTap(HNDSPEngine* engine) {
  static GstAudioTapFactory factory;
  return AudioProcessingTapRef::adopt(HNNativeAudioTapCreate(engine, &factory));
}

}  // namespace harmonova::testing
