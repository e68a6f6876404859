/*
 * Passes the engine and one shared factory, built on the first call and kept until exit, to
 * HNNativeAudioTapCreate.
 */
#include "testing/linux/engine_tap.h"

#include "DSP/native_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"

namespace harmonova::testing {

AudioProcessingTapRef engineTap(HNDSPEngine* engine) {
  static GstAudioTapFactory factory;
  return AudioProcessingTapRef::adopt(HNNativeAudioTapCreate(engine, &factory));
}

}  // namespace harmonova::testing
