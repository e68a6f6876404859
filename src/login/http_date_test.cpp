#include "login/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harmonova {
namespace {

TEST(HttpDate, ReadsTheFixedFormAsAWhole) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 2026 00:00:00 GMT", 1767225600},
      {"Thu, 01 Jan 2026 03:00:00 GMT+03:00", 1767225600},  // a zone by its offset
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},     // the old RFC 850 form
      {"Sun Nov  6 08:49:37 1994", std::nullopt},           // the asctime form
      {"Sun, 06 Nov 1994 08:49:37 GMT junk", std::nullopt}, // not read as a whole
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},          // no zone
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},      // no such day
      {"", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(httpDateSeconds(c.text), c.seconds) << c.text;
  EXPECT_EQ(httpDateSeconds(std::string(200, 'x')), std::nullopt);
}

}  // namespace
}  // namespace harmonova
