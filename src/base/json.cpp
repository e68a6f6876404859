/*
 * Turns outside text into Json without throwing, writes it back compactly, and reads single
 * members in two styles. The lenient readers take the pointer from field() and answer a wrong kind
 * with nothing. The strict ones go through requiredMember() or optionalMember(), which settle
 * object, missing and null, and then check the kind themselves, throwing JsonDecodingError.
 */
#include "base/json.h"

#include <new>

namespace harmonova {

std::optional<Json> parseJson(std::string_view text, std::size_t maxDepth) noexcept {
  // The lexer takes a raw NUL for the end of the input and would accept a
  // value followed by anything at all; in JSON a NUL can only stand escaped.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // nlohmann has no depth limit of its own; the callback sees every container
  // start together with the number of containers around it.
  bool tooDeep = false;
  const Json::parser_callback_t limit = [&tooDeep, maxDepth](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // For "[[1]]" with maxDepth 1, the outer list arrives with depth 0 and passes (1 > 1 is
    // false); the inner one arrives with depth 1 and is refused (2 > 1).
    if (opens && static_cast<std::size_t>(depth) + 1 > maxDepth) {
      tooDeep = true;
      return false;
    }
    // Once the limit is hit, everything that follows is dropped too, so no further values are kept
    // while the parser runs on to the end.
    return !tooDeep;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
    // Malformed text gives a discarded value, but a top-level value refused by the callback comes
    // back as null. Without the flag, too deep a text would look like a literal null.
    if (tooDeep || value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // Only allocation can still fail here; outside input must not end the program.
    return std::nullopt;
  }
}

std::string serializeJson(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

const Json* field(const Json& object, std::string_view key) noexcept {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool isJsonNumber(const Json* value) noexcept { return value != nullptr && value->is_number(); }

// Points at the string inside `value` rather than copying it, so it must not be used after that
// value is changed or destroyed.
const std::string* jsonText(const Json* value) noexcept {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> jsonBool(const Json* value) noexcept {
  // No conversion takes place: the number 1 and the text "true" both give nothing.
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

JsonDecodingError::JsonDecodingError(Kind kind, std::string key, const std::string& description)
    : std::runtime_error(description), kind_(kind), key_(std::move(key)) {}

namespace {

// The order of the checks decides the error: for key "a", `[]` throws typeMismatch, `{}`
// missingKey and `{"a":null}` valueNotFound. The result refers into `object`, and the caller has
// only the kind left to check.
const Json& requiredMember(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, "", "Expected an object");
  }
  const Json* value = field(object, key);
  if (value == nullptr) {
    throw JsonDecodingError(JsonDecodingError::Kind::missingKey, std::string(key),
                            "No value for key \"" + std::string(key) + "\"");
  }
  if (value->is_null()) {
    throw JsonDecodingError(JsonDecodingError::Kind::valueNotFound, std::string(key),
                            "Null value for key \"" + std::string(key) + "\"");
  }
  return *value;
}

// Never returns, so the readers can go straight on to get() after their kind check.
[[noreturn]] void mismatch(std::string_view key, const char* expected) {
  throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, std::string(key),
                          "Expected " + std::string(expected) + " for key \"" + std::string(key) + "\"");
}

// The member `key` of a stored form, or nullptr when it is missing or null.
const Json* optionalMember(const Json& object, std::string_view key) {
  // field() gives nullptr for a non-object as well, so without this check a stored list would pass
  // as an object lacking the member.
  if (!object.is_object()) {
    throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, "", "Expected an object");
  }
  const Json* value = field(object, key);
  return value == nullptr || value->is_null() ? nullptr : value;
}

}  // namespace

std::string requiredText(const Json& object, std::string_view key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_string()) mismatch(key, "a text");
  return value.get<std::string>();
}

double requiredNumber(const Json& object, std::string_view key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_number()) mismatch(key, "a number");
  // Integers are accepted and converted: 3 reads as 3.0, and beyond 2^53 neighbouring integers may
  // become the same double.
  return value.get<double>();
}

bool requiredBool(const Json& object, std::string_view key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_boolean()) mismatch(key, "a Boolean");
  return value.get<bool>();
}

// All or nothing: `[1, 2.5]` gives both numbers and `[]` an empty vector, but one bad element
// throws and the numbers gathered so far are lost.
std::vector<double> requiredNumbers(const Json& object, std::string_view key) {
  const Json& value = requiredMember(object, key);
  if (!value.is_array()) mismatch(key, "a list");
  std::vector<double> numbers;
  numbers.reserve(value.size());
  for (const Json& element : value) {
    // Tested before the number check, which would otherwise report null as a typeMismatch.
    if (element.is_null()) {
      throw JsonDecodingError(JsonDecodingError::Kind::valueNotFound, std::string(key),
                              "Null element in the list for key \"" + std::string(key) + "\"");
    }
    if (!element.is_number()) mismatch(key, "a list of numbers");
    numbers.push_back(element.get<double>());
  }
  return numbers;
}

std::optional<std::string> optionalText(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  // Only absence is forgiven: a member present with another kind, such as 5, throws instead of
  // counting as missing.
  if (!value->is_string()) mismatch(key, "a text");
  return value->get<std::string>();
}

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) mismatch(key, "a number");
  return value->get<double>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
  const Json* value = optionalMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) mismatch(key, "a Boolean");
  return value->get<bool>();
}

}  // namespace harmonova
