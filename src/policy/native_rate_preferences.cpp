#include "policy/native_rate_preferences.h"

#include <cmath>

#include "policy/media_policy.h"

namespace harmonova {

namespace {

// 1024 bytes cannot nest deeper than 512, so within the size cap this refuses
// nothing: members we do not read may hold anything.
constexpr std::size_t kStoredDepth = 512;

[[noreturn]] void corrupted(const char* description) {
  throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", description);
}

}  // namespace

std::optional<NativeRatePreferences> NativeRatePreferences::make(double value, bool preservesPitch) {
  if (!std::isfinite(value) || value < 0.5 || value > 2.0) return std::nullopt;
  return NativeRatePreferences(value, preservesPitch);
}

std::optional<NativeRatePreferences> NativeRatePreferences::fromObject(const Json& object) {
  // Keys of a JSON object are unique, so two members that are both of these
  // two are exactly these two.
  if (!object.is_object() || object.size() != 2) return std::nullopt;
  const std::optional<double> value = MediaPolicy::number(field(object, "value"));
  const std::optional<bool> flag = jsonBool(field(object, "preservesPitch"));
  if (!value || !flag) return std::nullopt;
  return make(*value, *flag);
}

NativeRatePreferences NativeRatePreferences::decode(const Json& coded) {
  const double value = requiredNumber(coded, "value");
  const bool flag = requiredBool(coded, "preservesPitch");
  const std::optional<NativeRatePreferences> preferences = make(value, flag);
  if (!preferences) corrupted("Invalid playback rate");
  return *preferences;
}

NativeRatePreferences NativeRatePreferences::fromStoredData(std::string_view bytes) {
  if (bytes.size() > maximumStoredBytes) corrupted("The stored value is too large");
  const std::optional<Json> coded = parseJson(bytes, kStoredDepth);
  if (!coded) corrupted("The given data was not valid JSON");
  return decode(*coded);
}

Json NativeRatePreferences::encode() const { return object(); }

std::string NativeRatePreferences::storedData() const { return serializeJson(encode()); }

Json NativeRatePreferences::object() const {
  Json result = Json::object();
  result["value"] = value_;
  result["preservesPitch"] = preservesPitch_;
  return result;
}

}  // namespace harmonova
