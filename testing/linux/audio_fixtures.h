// Audio files made at test time with GStreamer: tones of a known frequency and
// length, encoded as MP3 (constant or variable bit rate) or WAV, optionally
// with a title and artist tag. Test thread only; throws std::runtime_error when
// the file cannot be made.
//
//   const auto mp3 = writeToneFile(dir.path() / "a.mp3", {.seconds = 5, .frequency = 441});
#pragma once

#include <filesystem>
#include <string>

namespace harmonova::testing {

struct ToneFile {
  enum class Encoding { mp3Constant, mp3Variable, wav };
  // sine: a sine at 0.5 of full scale. music: something spread over the spectrum
  // as music is: a sawtooth (every harmonic), a sine a minor sixth above and pink
  // noise, mixed.
  enum class Wave { sine, music };

  double seconds = 5;
  double frequency = 441;  // of the sine, or of the sawtooth
  Wave wave = Wave::sine;
  int sampleRate = 44100;
  int channels = 2;
  Encoding encoding = Encoding::mp3Constant;
  // Written as ID3v2 tags (MP3 only) when not empty.
  std::string title = {};
  std::string artist = {};
};

// Writes the tone to `path` and returns `path`.
std::filesystem::path writeToneFile(const std::filesystem::path& path, const ToneFile& tone);

}  // namespace harmonova::testing
