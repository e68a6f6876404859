// httpDateSeconds(): the time an HTTP "Date" header names.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace harmonova {

// httpDateSeconds()
//
// Seconds since 1970 of a date in the form "EEE, dd MMM yyyy HH:mm:ss z"
// (English names, the zone by its name or offset, "GMT" as HTTP sends it),
// read strictly and as a whole; anything else gives nothing.
//   httpDateSeconds("Sun, 06 Nov 1994 08:49:37 GMT") == 784111777
//   httpDateSeconds("Sunday, 06-Nov-94 08:49:37 GMT") -> nothing
[[nodiscard]] std::optional<double> httpDateSeconds(std::string_view text);

}  // namespace harmonova
