#include "base/media_type.h"

#include <gtest/gtest.h>

#include <utility>

namespace harmonova {
namespace {

TEST(MediaTypeOf, TheTypeWithoutParametersTrimmedAndLowerCased) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Application/JSON; charset=utf-8", "application/json"},
      {" \taudio/mpeg \r\n", "audio/mpeg"},
      {"text/html;", "text/html"},
      {"", std::nullopt},
      {"  ; charset=utf-8", std::nullopt},
  };
  for (const auto& [contentType, expected] : cases) EXPECT_EQ(mediaTypeOf(contentType), expected) << contentType;
}

}  // namespace
}  // namespace harmonova
