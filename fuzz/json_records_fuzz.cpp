// JSON and the records read from it: the parser, the track record (page and
// stored forms), the stored rate preferences and the portable profile file.
#include <string>

#include "base/json.h"
#include "base/text.h"
#include "base/user_error.h"
#include "fuzz_check.h"
#include "policy/native_rate_preferences.h"
#include "policy/portable_profile_file.h"
#include "policy/saved_track.h"

using namespace harmonova;

// Feeds the same bytes first to the readers that take raw text, then parses them as JSON and hands
// the value to the track, track list and rate preference readers. Whatever a reader accepts must
// come back unchanged or survive being written out and read again. A decoding or user error caught
// here is a normal refusal, while a failed check aborts the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);

  // A stored rate that reads at all has a stored form that reads back the same.
  try {
    const NativeRatePreferences rate = NativeRatePreferences::fromStoredData(input);
    // Compares two written forms and not the input itself, so input spelled differently from what
    // storedData() writes still passes.
    fuzz::check(NativeRatePreferences::fromStoredData(rate.storedData()).storedData() == rate.storedData(),
                "stored rate round-trips");
  } catch (const JsonDecodingError&) {
  }

  try {
    const std::string kept = PortableProfileFile::data(input, "Harmonova-profile-2024-01-31.json",
                                                        "0123abcd-4567-89ef-0123-456789abcdef");
    fuzz::check(kept == input, "an accepted profile is returned byte for byte");
  } catch (const UserError&) {
  }

  const std::optional<Json> json = parseJson(input, 64);
  if (!json) return 0;
  // JSON allows a NUL in a string only as an escape and does not count it as whitespace, so a raw
  // one must make the parse fail.
  fuzz::check(input.find('\0') == std::string_view::npos, "no text with a NUL byte parses");
  fuzz::check(isValidUtf8(serializeJson(*json)), "a parsed value prints as UTF-8");
  const std::optional<Json> again = parseJson(serializeJson(*json), 64);
  fuzz::check(again && *again == *json, "a parsed value re-parses to itself");

  if (const std::optional<SavedTrack> track = SavedTrack::make(*json)) {
    // Capping again at the same limit changes nothing only when the text is already within it,
    // which tests the cap without counting graphemes here.
    fuzz::check(cappedGraphemes(track->title(), 300) == track->title(), "title cap holds");
    fuzz::check(cappedGraphemes(track->artist(), 300) == track->artist(), "artist cap holds");
    fuzz::check(cappedGraphemes(track->cover(), 2000) == track->cover(), "cover cap holds");
    fuzz::check(track->duration() >= 0 && track->duration() <= 86400, "duration clamp holds");
    const SavedTrack back = SavedTrack::fromStored(track->stored());  // throws: a broken invariant
    fuzz::check(back.stored() == track->stored(), "an accepted track round-trips through its stored form");
    fuzz::check(SavedTrack::make(track->object()).has_value(), "a track's page form is accepted again");
  }
  try {
    const std::vector<SavedTrack> list = SavedTrack::decodeList(*json);
    // Only the counts are compared, so a track dropped on the second reading shows up as a shorter
    // list.
    fuzz::check(SavedTrack::decodeList(SavedTrack::encodeList(list)).size() == list.size(), "a list round-trips");
  } catch (const JsonDecodingError&) {
  }
  if (const auto preferences = NativeRatePreferences::fromObject(*json)) {
    fuzz::check(NativeRatePreferences::fromObject(preferences->object()).has_value(), "rate object round-trips");
  }
  return 0;
}
