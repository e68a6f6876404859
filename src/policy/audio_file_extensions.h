#pragma once
// The audio file formats a saved track may have, by file extension: the
// track record checks a local track's extension against them and the offline
// library accepts only these files.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace harmonova {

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
//   audioFileExtensions.contains("flac") == true;  audioFileExtensions.contains("FLAC") == false
inline constexpr TextSet<8> audioFileExtensions{{"mp3", "m4a", "aac", "wav", "aif", "aiff", "caf", "flac"}};

}  // namespace harmonova
