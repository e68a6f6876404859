/*
 * Checks, reads and writes the settings record in its page and stored JSON forms. fromObject()
 * holds the range checks: it finds the schema by the key set, then validates value by value.
 * decode() leans on it by copying the stored members into a full seven-key object, with defaults
 * for the missing ones, and passing that through the same checks. fromStoredData() puts the size
 * limit and the parsing in front of decode(), while encode() and storedData() go the other way
 * through object().
 */
#include "effects/audio_effects_settings.h"

#include <cstddef>

#include "policy/media_policy.h"

namespace harmonova {

namespace {

// Stored data this long or longer is not read at all.
constexpr std::size_t kMaximumStoredBytes = 4095;
// Fewer bytes than that cannot nest deeper, so the limit refuses nothing:
// members we do not read may hold anything.
constexpr std::size_t kStoredDepth = kMaximumStoredBytes / 2 + 1;

// Each list names just the keys its schema adds to the one before, so the counts 3, 6 and 7 in
// schemaOf() must change along with them.
constexpr std::string_view kSchema1[] = {"enabled", "gains", "preampDb"};
constexpr std::string_view kSchema2Extra[] = {"reverb", "echo", "normalization"};
constexpr std::string_view kSchema3Extra[] = {"pitch"};

bool hasAll(const Json& object, const auto& keys) {
  for (std::string_view key : keys) {
    if (field(object, key) == nullptr) return false;
  }
  return true;
}

// A finite JSON number within lowest...highest, both included.
std::optional<double> numberWithin(const Json* value, double lowest, double highest) {
  const std::optional<double> number = MediaPolicy::number(value);
  // A NaN would pass both comparisons, so keeping it out rests on the number() call above.
  if (!number || *number < lowest || *number > highest) return std::nullopt;
  return number;
}

}  // namespace

// Keys of a JSON object are unique, so the right count of the right keys is
// the set itself.
int AudioEffectsSettings::schemaOf(const Json& object) {
  // The lists are tried from the smallest up, and the size decides whether to stop. Schema 1 plus
  // "pitch" has four keys: it passes the first list, is not of size 3, then lacks "reverb" and
  // gives 0.
  if (!object.is_object() || !hasAll(object, kSchema1)) return 0;
  if (object.size() == 3) return 1;
  if (!hasAll(object, kSchema2Extra)) return 0;
  if (object.size() == 6) return 2;
  if (!hasAll(object, kSchema3Extra)) return 0;
  return object.size() == 7 ? 3 : 0;
}

std::optional<AudioEffectsSettings> AudioEffectsSettings::fromObject(const Json& object) {
  AudioEffectsSettings settings;
  const int schema = schemaOf(object);
  if (schema == 0) return std::nullopt;

  const std::optional<bool> enabled = jsonBool(field(object, "enabled"));
  if (!enabled) return std::nullopt;
  // The dereference relies on schemaOf() having found the key; it must stay after the schema
  // check.
  const Json& gains = *field(object, "gains");
  if (!gains.is_array() || gains.size() != settings.gains.size()) return std::nullopt;
  const std::optional<double> preampDb = numberWithin(field(object, "preampDb"), -12, 0);
  if (!preampDb) return std::nullopt;
  for (std::size_t band = 0; band < settings.gains.size(); ++band) {
    const std::optional<double> gain = numberWithin(&gains[band], -12, 12);
    if (!gain) return std::nullopt;
    // Written straight into the local record; if a later value fails, the whole record is dropped,
    // so no half-read settings get out.
    settings.gains[band] = *gain;
  }
  settings.enabled = *enabled;
  settings.preampDb = *preampDb;

  if (schema >= 2) {
    const std::optional<double> reverb = numberWithin(field(object, "reverb"), 0, 0.8);
    if (!reverb) return std::nullopt;
    const std::optional<double> echo = numberWithin(field(object, "echo"), 0, 0.8);
    if (!echo) return std::nullopt;
    const std::optional<bool> normalization = jsonBool(field(object, "normalization"));
    if (!normalization) return std::nullopt;
    settings.reverb = *reverb;
    settings.echo = *echo;
    settings.normalization = *normalization;
  }
  if (schema == 3) {
    const std::optional<double> pitch = numberWithin(field(object, "pitch"), 0.5, 2.0);
    if (!pitch) return std::nullopt;
    settings.pitch = *pitch;
  }
  return settings;
}

Json AudioEffectsSettings::object(int schema) const {
  Json result = Json::object();
  result["enabled"] = enabled;
  result["gains"] = gains;
  result["preampDb"] = preampDb;
  if (schema > 1) {
    result["reverb"] = reverb;
    result["echo"] = echo;
    result["normalization"] = normalization;
  }
  if (schema > 2) result["pitch"] = pitch;
  return result;
}

AudioEffectsSettings AudioEffectsSettings::decode(const Json& coded) {
  // All seven keys are set here, so fromObject() sees schema 3 whatever the stored data left out,
  // and unknown stored members do not reach its exact key check.
  Json object = Json::object();
  object["enabled"] = requiredBool(coded, "enabled");
  // This step does not settle the count: a list of four numbers gets through and is turned down by
  // fromObject() below.
  object["gains"] = requiredNumbers(coded, "gains");
  object["preampDb"] = requiredNumber(coded, "preampDb");
  object["reverb"] = optionalNumber(coded, "reverb").value_or(0);
  object["echo"] = optionalNumber(coded, "echo").value_or(0);
  object["normalization"] = optionalBool(coded, "normalization").value_or(false);
  object["pitch"] = optionalNumber(coded, "pitch").value_or(1.0);
  const std::optional<AudioEffectsSettings> settings = fromObject(object);
  if (!settings) throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", "Invalid audio effects");
  return *settings;
}

AudioEffectsSettings AudioEffectsSettings::fromStoredData(std::string_view bytes) {
  // The size is tested before the parser sees the bytes, so 4095 bytes are parsed and 4096 are
  // not.
  if (bytes.size() > kMaximumStoredBytes) {
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", "The stored value is too large");
  }
  const std::optional<Json> coded = parseJson(bytes, kStoredDepth);
  if (!coded) {
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", "The given data was not valid JSON");
  }
  return decode(*coded);
}

Json AudioEffectsSettings::encode() const { return object(3); }

std::string AudioEffectsSettings::storedData() const { return serializeJson(encode()); }

}  // namespace harmonova
