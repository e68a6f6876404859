// mediaTypeOf(): the media type of a "Content-Type" header value, the form in
// which HTTP responses report it to the service clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harmonova {

// mediaTypeOf()
//
// `contentType` without its parameters, trimmed and lower-cased; nothing for an
// empty type.
//   mediaTypeOf("Text/HTML; charset=utf-8") == "text/html"
//   mediaTypeOf("  ; charset=utf-8") == std::nullopt
[[nodiscard]] std::optional<std::string> mediaTypeOf(std::string_view contentType);

}  // namespace harmonova
