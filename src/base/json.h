#pragma once
// The one JSON type of the program and the few helpers every reader of
// outside JSON needs: a parse that never throws and limits nesting, typed
// reads of single members, and the reads of stored forms that throw.
//
// Convention for "a JSON value or absent": a `const Json*`, where nullptr
// means the key was not there. `field(object, "key")` gives that pointer.
//
// All functions are pure and may be called from any thread.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace harmonova {

// Booleans are never numbers; object keys keep the order they were written in.
using Json = nlohmann::ordered_json;

// parseJson()
//
// Parses `text` as one JSON document. Gives nothing for malformed JSON,
// invalid UTF-8 (also in escapes: a lone surrogate), trailing garbage, or
// more than `maxDepth` containers nested inside each other (a scalar is
// depth 0, `[]` depth 1, `[[]]` depth 2). Never throws.
//   parseJson("[[1]]", 2) -> [[1]];   parseJson("[[1]]", 1) -> nothing
[[nodiscard]] std::optional<Json> parseJson(std::string_view text, std::size_t maxDepth) noexcept;

// serializeJson()
//
// The compact text of `value`. Text values that are not valid UTF-8 (only
// possible for values built in code) get U+FFFD instead of throwing.
[[nodiscard]] std::string serializeJson(const Json& value);

// field()
//
// The member `key` of `object`, or nullptr when `object` is not an object or
// has no such member. The pointer lives as long as `object` is unchanged.
[[nodiscard]] const Json* field(const Json& object, std::string_view key) noexcept;

// isJsonNumber()
//
// True for a present number value; Booleans, null, texts, lists and objects
// are not numbers. Says nothing about finiteness.
[[nodiscard]] bool isJsonNumber(const Json* value) noexcept;

// jsonText()
//
// The text of a present JSON string, else nullptr (absent, null, numbers,
// Booleans, lists, objects).
[[nodiscard]] const std::string* jsonText(const Json* value) noexcept;

// jsonBool()
//
// The value of a present JSON true or false, else nothing.
[[nodiscard]] std::optional<bool> jsonBool(const Json* value) noexcept;

// JsonDecodingError
//
// Thrown by the readers of stored forms (library index, commit markers,
// saved settings). `key()` names the member at fault ("" for the whole
// value); `what()` is the description.
class JsonDecodingError : public std::runtime_error {
 public:
  enum class Kind { missingKey, valueNotFound, typeMismatch, dataCorrupted };

  JsonDecodingError(Kind kind, std::string key, const std::string& description);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& key() const noexcept { return key_; }

 private:
  Kind kind_;
  std::string key_;
};

// Readers of stored forms. `object` must be a JSON object (else typeMismatch
// with key ""). A required member that is missing throws missingKey, null
// throws valueNotFound, another kind throws typeMismatch (a number is never a
// Boolean, nor a Boolean a number). The optional readers give nothing for a
// missing or null member and throw typeMismatch for another kind.
// requiredNumbers() reads a list of numbers: a null element throws
// valueNotFound, any other non-number typeMismatch, both with the list's key.
[[nodiscard]] std::string requiredText(const Json& object, std::string_view key);
[[nodiscard]] double requiredNumber(const Json& object, std::string_view key);
[[nodiscard]] bool requiredBool(const Json& object, std::string_view key);
[[nodiscard]] std::vector<double> requiredNumbers(const Json& object, std::string_view key);
[[nodiscard]] std::optional<std::string> optionalText(const Json& object, std::string_view key);
[[nodiscard]] std::optional<double> optionalNumber(const Json& object, std::string_view key);
[[nodiscard]] std::optional<bool> optionalBool(const Json& object, std::string_view key);

}  // namespace harmonova
