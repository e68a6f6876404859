#include "policy/imported_audio_metadata.h"

#include <unicode/utf8.h>

#include "policy/text.h"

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
  const auto* data = reinterpret_cast<const uint8_t*>(valid.data());
  const auto length = static_cast<int32_t>(valid.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    const auto scalar = static_cast<char32_t>(c);
    if (isUnicodeWhiteSpace(scalar)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (isControlOrFormat(scalar)) continue;
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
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
