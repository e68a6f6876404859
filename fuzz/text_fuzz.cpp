// The text helpers every cap and cleaning rule is built on, and the imported
// file's tags, which come straight from files on disk.
#include <string>

#include "base/text.h"
#include "fuzz_check.h"
#include "policy/imported_audio_metadata.h"

using namespace harmonova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::string valid = withReplacementCharacters(input);
  fuzz::check(isValidUtf8(valid), "replacement gives valid UTF-8");
  fuzz::check(!isValidUtf8(input) || valid == input, "valid UTF-8 is kept as it is");

  const std::size_t cap = size % 17;
  const std::string capped = cappedGraphemes(valid, cap);
  fuzz::check(valid.starts_with(capped), "a capped text is a prefix");
  fuzz::check(cappedGraphemes(capped, cap) == capped, "capping is idempotent");
  fuzz::check(isValidUtf8(capped), "a capped text stays valid UTF-8");

  const std::size_t half = size / 2;
  const ImportedAudioMetadata tags(input.substr(0, half), input.substr(half), input);
  for (const std::string* tag : {&tags.title, &tags.artist}) {
    fuzz::check(!tag->empty(), "a tag is never empty");
    fuzz::check(isValidUtf8(*tag), "a tag is valid UTF-8");
    fuzz::check(cappedGraphemes(*tag, 300) == *tag, "a tag holds at most 300 characters");
    // Trimmed before the cap, so only its start is sure to be no space.
    fuzz::check(tag->front() != ' ', "a tag does not start with a space");
  }
  return 0;
}
