/*
 * Composes a textual GStreamer pipeline from the requested wave, rate, channels and encoding, then
 * runs it to the end so that a filesink leaves the finished file at the path. The sink and the
 * optional tag muxer are looked up by the names given in the text, and are configured before the
 * pipeline starts. The call blocks until end of stream, an error or a timeout.
 */
#include "testing/linux/audio_fixtures.h"

#include <gst/gst.h>

#include <cmath>
#include <stdexcept>

#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova::testing {

std::filesystem::path writeToneFile(const std::filesystem::path& path, const ToneFile& tone) {
  ensureGStreamer();
  constexpr int kSamplesPerBuffer = 1024;
  const auto frames = static_cast<long long>(std::llround(tone.seconds * tone.sampleRate));
  std::string encoder;
  switch (tone.encoding) {
    case ToneFile::Encoding::mp3Constant:
      encoder = "lamemp3enc target=bitrate bitrate=128 cbr=true ! id3v2mux name=tags";
      break;
    case ToneFile::Encoding::mp3Variable:
      encoder = "lamemp3enc target=quality quality=4 ! id3v2mux name=tags";
      break;
    case ToneFile::Encoding::wav:
      encoder = "wavenc";
      break;
  }
  // The source counts whole buffers, so the length is rounded up: 5 s at 44100 Hz is 220500
  // frames, which gives 216 buffers and a file of 221184 frames, about 16 ms longer than asked.
  const std::string buffers = " samplesperbuffer=" + std::to_string(kSamplesPerBuffer) +
                              " num-buffers=" + std::to_string((frames + kSamplesPerBuffer - 1) / kSamplesPerBuffer);
  const std::string caps =
      "audio/x-raw,rate=" + std::to_string(tone.sampleRate) + ",channels=" + std::to_string(tone.channels);
  const std::string sink = " ! " + encoder + " ! filesink name=out";
  std::string description;
  if (tone.wave == ToneFile::Wave::sine) {
    description = "audiotestsrc wave=sine volume=0.5" + buffers + " freq=" + std::to_string(tone.frequency) + " ! " +
                  caps + ",format=S16LE" + sink;
  } else {
    // Three sources feed the mixer through "mix.". Their volumes add up to 0.45, which leaves
    // headroom. The factor 1.5874 is eight semitones, so 441 Hz puts the sine near 700 Hz.
    description = "audiomixer name=mix ! " + caps + ",format=S16LE" + sink +
                  " audiotestsrc wave=saw volume=0.25" + buffers + " freq=" + std::to_string(tone.frequency) +
                  " ! " + caps + " ! mix. audiotestsrc wave=sine volume=0.15" + buffers +
                  " freq=" + std::to_string(tone.frequency * 1.5874) + " ! " + caps +
                  " ! mix. audiotestsrc wave=pink-noise volume=0.05" + buffers + " ! " + caps + " ! mix.";
  }
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    const std::string message = error != nullptr ? error->message : "?";
    g_clear_error(&error);
    throw std::runtime_error("cannot build the fixture pipeline: " + message);
  }
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_object_set(out, "location", path.c_str(), nullptr);
  gst_object_unref(out);
  // The WAV pipeline has no element of this name, so its title and artist are ignored. Tags are
  // set before PLAYING because the ID3v2 header goes out ahead of the audio.
  if (GstElement* tags = gst_bin_get_by_name(GST_BIN(pipeline), "tags")) {
    if (!tone.title.empty()) {
      gst_tag_setter_add_tags(GST_TAG_SETTER(tags), GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, tone.title.c_str(), nullptr);
    }
    if (!tone.artist.empty()) {
      gst_tag_setter_add_tags(GST_TAG_SETTER(tags), GST_TAG_MERGE_REPLACE, GST_TAG_ARTIST, tone.artist.c_str(),
                              nullptr);
    }
    gst_object_unref(tags);
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // A null message means 30 s passed with neither end of stream nor an error; that counts as
  // failure too.
  GstMessage* done = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
  if (done != nullptr) gst_message_unref(done);
  gst_object_unref(bus);
  // An element must be back in NULL before its last reference goes. Cleanup comes before the throw
  // so that a failed run releases everything as well.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!ok) throw std::runtime_error("cannot write the fixture " + path.string());
  return path;
}

}  // namespace harmonova::testing
