#pragma once
// ImportedAudioMetadata: the cleaned title and artist of an imported audio
// file, from the file's own tags with fixed Russian fallbacks. The player's
// metadata reader builds it (possibly off the main thread) before it makes
// the local track with SavedTrack::imported().
//
// A plain value; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace harmonova {

struct ImportedAudioMetadata {
  // Cleans each input: at most its first 4096 UTF-8 bytes (a sequence cut
  // there, or any other bad byte, becomes U+FFFD), control and format
  // characters dropped except whitespace, whitespace runs collapsed to one
  // space and trimmed, then capped at 300 characters. The title falls back to
  // the cleaned `fallbackTitle` (the file name), then to "Локальная запись";
  // the artist falls back to "Локальная музыка". Never fails.
  ImportedAudioMetadata(std::optional<std::string_view> rawTitle, std::optional<std::string_view> rawArtist,
                        std::string_view fallbackTitle);

  std::string title;
  std::string artist;

  friend bool operator==(const ImportedAudioMetadata&, const ImportedAudioMetadata&) = default;
};

}  // namespace harmonova
