// httpDateSeconds(): the time an HTTP "Date" header names.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace harmonova {

// httpDateSeconds()
//
// Seconds since 1970 of a date in the one form HTTP senders must use (the
// IMF-fixdate of RFC 9110, section 5.6.7): "Day, DD Mon YYYY HH:MM:SS GMT",
// English names as written there, ASCII digits, exactly those widths, single
// spaces, and the weekday of that very date; read as a whole. Anything else
// (the obsolete forms, another zone, a wrong weekday, lower case, other
// digits or spacing) gives nothing.
//   httpDateSeconds("Sun, 06 Nov 1994 08:49:37 GMT") == 784111777
//   httpDateSeconds("Mon, 06 Nov 1994 08:49:37 GMT") -> nothing
//   httpDateSeconds("Sunday, 06-Nov-94 08:49:37 GMT") -> nothing
[[nodiscard]] std::optional<double> httpDateSeconds(std::string_view text);

}  // namespace harmonova
