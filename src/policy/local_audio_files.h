#pragma once
// LocalAudioFiles: the offline library's files on disk (the "Offline"
// directory of the application's data directory).
//
// Constants only here so far; plain values, any thread.

#include <algorithm>
#include <array>
#include <string_view>

namespace harmonova::LocalAudioFiles {

// A small fixed set of texts; membership is exact and case-sensitive.
template <std::size_t N>
struct TextSet {
  std::array<std::string_view, N> members;

  [[nodiscard]] constexpr bool contains(std::string_view text) const {
    return std::find(members.begin(), members.end(), text) != members.end();
  }
  [[nodiscard]] constexpr auto begin() const { return members.begin(); }
  [[nodiscard]] constexpr auto end() const { return members.end(); }
};

// The accepted audio file extensions: lower case, without the dot.
//   extensions.contains("flac") == true;  extensions.contains("FLAC") == false
inline constexpr TextSet<8> extensions{{"mp3", "m4a", "aac", "wav", "aif", "aiff", "caf", "flac"}};

}  // namespace harmonova::LocalAudioFiles
