#include "policy/imported_audio_metadata.h"

#include "base/text.h"

namespace harmonova {
namespace {

constexpr std::size_t kMaxInputBytes = 4096;
constexpr std::size_t kMaxCharacters = 300;

// Tag texts come from arbitrary files: bound them, make them valid UTF-8,
// drop invisible controls and fold every whitespace run to one space.
std::string clean(std::optional<std::string_view> raw) {
  const std::string_view bytes = raw.value_or("").substr(0, kMaxInputBytes);
  const std::string valid = withReplacementCharacters(bytes);
  std::string out;
  bool pendingSpace = false;
  forEachScalar(valid, [&](char32_t c, std::string_view character) {
    if (isUnicodeWhiteSpace(c)) {
      pendingSpace = !out.empty();
      return;
    }
    if (isControlOrFormat(c)) return;
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += character;
  });
  return cappedGraphemes(out, kMaxCharacters);
}

}  // namespace

ImportedAudioMetadata::ImportedAudioMetadata(std::optional<std::string_view> rawTitle,
                                             std::optional<std::string_view> rawArtist, std::string_view fallbackTitle)
    : title(clean(rawTitle)), artist(clean(rawArtist)) {
  if (title.empty()) title = clean(fallbackTitle);
  if (title.empty()) title = "Локальная запись";
  if (artist.empty()) artist = "Локальная музыка";
}

}  // namespace harmonova
