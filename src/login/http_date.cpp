#include "login/http_date.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/stringpiece.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace harmonova {

std::optional<double> httpDateSeconds(std::string_view text) {
  // A real date is about 30 characters; a longer header is no date.
  if (text.size() > 100) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The fixed English form, whatever the user's locale; a zone-less part of
  // the text would be read as GMT.
  icu::SimpleDateFormat format(icu::UnicodeString(u"EEE, dd MMM yyyy HH:mm:ss z"), icu::Locale("en_US_POSIX"),
                               status);
  if (U_FAILURE(status)) return std::nullopt;
  format.adoptTimeZone(icu::TimeZone::createTimeZone(u"GMT"));
  format.setLenient(false);
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::ParsePosition position(0);
  const UDate milliseconds = format.parse(input, position);
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  return milliseconds / 1000.0;
}

}  // namespace harmonova
