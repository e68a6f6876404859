/*
 * Two table-driven tests hold httpDateSeconds() to a single spelling of each date. The first
 * compares accepted dates with their exact count of seconds, and the second expects an empty
 * result for texts that each depart from the form in a named way. The function keeps no state, so
 * the rows can run in any order.
 */
#include "login/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harmonova {
namespace {

TEST(HttpDate, ReadsTheImfFixdate) {
  struct Case {
    const char* text;
    double seconds;
  };
  // The rows cover a leap day in its last second and the epoch itself, whose result of 0 is a
  // valid time and not a refusal.
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 2026 00:00:00 GMT", 1767225600},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
  };
  // An optional compared with a plain number is equal only when it holds that number, so a refused
  // date fails here even in the row that expects 0.
  for (const Case& c : kCases) EXPECT_EQ(httpDateSeconds(c.text), c.seconds) << c.text;
}

TEST(HttpDate, RefusesEveryOtherText) {
  struct Case {
    const char* flaw;
    std::string text;
  };
  // Many rows fall at the length check, such as the one-digit hour with 28 bytes, or the two
  // Arabic-Indic digits, which take two bytes each and make 31. Rows of exactly 29 bytes go on to
  // the parser and the reprint: in "08:4:037" the short minute and the long second cancel out.
  const Case kCases[] = {
      {"a wrong weekday", "Mon, 06 Nov 1994 08:49:37 GMT"},
      {"a weekday in lower case", "sun, 06 Nov 1994 08:49:37 GMT"},
      {"a month in lower case", "Sun, 06 nov 1994 08:49:37 GMT"},
      {"the zone in lower case", "Sun, 06 Nov 1994 08:49:37 gmt"},
      {"a weekday in upper case", "SUN, 06 Nov 1994 08:49:37 GMT"},
      {"a doubled space", "Sun, 06 Nov  1994 08:49:37 GMT"},
      {"a form feed for a space", "Sun, 06 Nov 1994\f08:49:37 GMT"},
      {"a tab for a space", "Sun,\t06 Nov 1994 08:49:37 GMT"},
      {"no space after the comma", "Sun,06 Nov 1994 08:49:37 GMT"},
      {"a one-digit hour", "Sun, 06 Nov 1994 8:49:37 GMT"},
      {"a one-digit day", "Sun, 6 Nov 1994 08:49:37 GMT"},
      {"a three-digit hour", "Sun, 06 Nov 1994 010:00:37 GMT"},
      {"a one-digit minute, a three-digit second", "Sun, 06 Nov 1994 08:4:037 GMT"},
      {"Arabic-Indic digits", "Sun, \u0660\u0666 Nov 1994 08:49:37 GMT"},
      {"full-width digits", "Sun, 06 Nov \uff11\uff19\uff19\uff14 08:49:37 GMT"},
      {"a full weekday name", "Sunday, 06 Nov 1994 08:49:37 GMT"},
      {"a full month name", "Sun, 06 November 1994 08:49:37 GMT"},
      {"a two-digit year", "Sun, 06 Nov 94 08:49:37 GMT"},
      {"a five-digit year", "Sat, 01 Jan 10000 00:00:00 GMT"},
      {"a zone by its offset", "Thu, 01 Jan 2026 03:00:00 GMT+03:00"},
      {"another zone name", "Sun, 06 Nov 1994 08:49:37 UTC"},
      {"a numeric zone", "Sun, 06 Nov 1994 08:49:37 +0000"},
      {"no zone", "Sun, 06 Nov 1994 08:49:37"},
      {"no such day", "Sun, 31 Feb 1994 08:49:37 GMT"},
      {"hour 24", "Mon, 07 Nov 1994 24:00:00 GMT"},
      {"minute 60", "Sun, 06 Nov 1994 08:60:37 GMT"},
      {"the old RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT"},
      {"the asctime form", "Sun Nov  6 08:49:37 1994"},
      {"a leading space", " Sun, 06 Nov 1994 08:49:37 GMT"},
      {"a trailing space", "Sun, 06 Nov 1994 08:49:37 GMT "},
      {"trailing text", "Sun, 06 Nov 1994 08:49:37 GMT junk"},
      {"bytes that are no UTF-8", "Sun, 06 Nov 1994 08:49:37 GM\xff"},
      {"an empty text", ""},
      {"a long text", std::string(200, 'x')},
  };
  // The flaw is printed instead of the text, since some texts hold control characters or broken
  // UTF-8.
  for (const Case& c : kCases) EXPECT_EQ(httpDateSeconds(c.text), std::nullopt) << c.flaw;
}

}  // namespace
}  // namespace harmonova
