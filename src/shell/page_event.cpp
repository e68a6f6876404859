/*
 * Builds one JavaScript statement from a detail: finiteNumbers() walks it recursively, dump() then
 * serialises it strictly, and a failure of either gives nullopt in place of a script.
 */
#include "shell/page_event.h"

#include <cmath>

namespace harmonova::PageEvent {

namespace {

// JSON has no text for infinities and NaN.
bool finiteNumbers(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const Json& element : value) {
      if (!finiteNumbers(element)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> script(std::string_view name, const Json& detail) {
  // Checked first because dump() writes NaN and infinity as null rather than failing.
  if (!finiteNumbers(detail)) return std::nullopt;
  std::string text;
  try {
    text = detail.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::type_error&) {
    return std::nullopt;  // invalid UTF-8 somewhere
  }
  std::string out = "window.dispatchEvent(new CustomEvent('harmonova:";
  out.append(name).append("',{detail:").append(text).append("}));");
  return out;
}

}  // namespace harmonova::PageEvent
