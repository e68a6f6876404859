// DemoMusic: short pieces of generated music for the demo service, so that it
// ships no recordings. A piece is a recipe (key, tempo, four chords, a lead
// voice, whether drums play, a seed for its melody); render() plays it as a
// small band would: a soft pad on the chords, a plucked bass on the beats, a
// lead melody over the scale with an echo, and kick, snare and hi-hat.
//
//   std::vector<std::int16_t> pcm = DemoMusic::render(piece);  // stereo, 44100 Hz
//
// Pure; any thread. The same recipe always gives the same samples.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace harmonova {

struct DemoPiece {
  enum class Voice { bell, reed, flute };

  double seconds = 30;
  double tempo = 100;  // beats per minute, four to the bar
  int tonic = 57;      // MIDI note of the key's tonic (57: A3)
  bool minor = false;
  // Scale degrees (0 = tonic) of the chords, one bar each, repeated.
  std::array<int, 4> chords{0, 5, 3, 4};
  Voice lead = Voice::bell;
  bool drums = true;
  std::uint32_t seed = 1;
};

namespace DemoMusic {

inline constexpr int kRate = 44100;
inline constexpr int kChannels = 2;

// render()
//
// The piece as interleaved 16-bit stereo samples at kRate: seconds * kRate
// frames (rounded down), faded in and out, never clipped.
[[nodiscard]] std::vector<std::int16_t> render(const DemoPiece& piece);

}  // namespace DemoMusic
}  // namespace harmonova
