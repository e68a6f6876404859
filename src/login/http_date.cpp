#include "login/http_date.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/stringpiece.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>

namespace harmonova {
namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT"
constexpr std::size_t kLength = 29;

}  // namespace

std::optional<double> httpDateSeconds(std::string_view text) {
  if (text.size() != kLength) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The fixed English form, whatever the user's locale.
  icu::SimpleDateFormat format(icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss 'GMT'"), icu::Locale("en_US_POSIX"),
                               status);
  if (U_FAILURE(status)) return std::nullopt;
  format.adoptTimeZone(icu::TimeZone::createTimeZone(u"GMT"));
  format.setLenient(false);
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::ParsePosition position(0);
  const UDate milliseconds = format.parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  // Even strict, the parser lets a wrong weekday, other case, spacing, digits
  // and widths through; the one text that date prints as is the only one taken.
  icu::UnicodeString canonical;
  format.format(milliseconds, canonical);
  if (canonical != input) return std::nullopt;
  return milliseconds / 1000.0;
}

}  // namespace harmonova
