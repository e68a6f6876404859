#include "base/media_type.h"

#include "base/ascii.h"

namespace harmonova {

std::optional<std::string> mediaTypeOf(std::string_view contentType) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && space(type.front())) type.remove_prefix(1);
  while (!type.empty() && space(type.back())) type.remove_suffix(1);
  if (type.empty()) return std::nullopt;
  return asciiLowercased(std::string(type));
}

}  // namespace harmonova
