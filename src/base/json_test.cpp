#include "base/json.h"

#include <string>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

TEST(ParseJson, KeepsKeyOrderAndKinds) {
  const std::optional<Json> value = parseJson(R"({"b":1,"a":true,"c":[1.5,"x",null]})", 4);
  ASSERT_TRUE(value);
  EXPECT_EQ(serializeJson(*value), R"({"b":1,"a":true,"c":[1.5,"x",null]})");
  EXPECT_TRUE((*value)["a"].is_boolean());
  EXPECT_FALSE((*value)["a"].is_number());
}

TEST(ParseJson, DepthLimitCountsNestedContainers) {
  struct Case {
    const char* text;
    std::size_t maxDepth;
    bool accepted;
  };
  const Case kCases[] = {
      {"1", 0, true},
      {"[]", 1, true},
      {"[]", 0, false},  // one container, none allowed
      {R"({"a":[1,{"b":2}]})", 3, true},
      {R"({"a":[1,{"b":2}]})", 2, false},  // object in list in object
      {"[[],[],[]]", 2, true},             // siblings do not add up
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parseJson(c.text, c.maxDepth).has_value(), c.accepted) << c.text << " depth " << c.maxDepth;
  }
}

TEST(ParseJson, DeepInputIsRefusedWithoutCrashing) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parseJson(deep, 64));
}

TEST(ParseJson, RefusesMalformedInput) {
  const std::string kBad[] = {
      "",                        // nothing
      "{",                       // unfinished
      "[1,]",                    // trailing comma
      "{\"a\":1} x",             // trailing garbage
      "\"\xff\"",                // invalid UTF-8 byte in a text
      "\"\xc3\"",                // cut sequence
      "\"\xed\xa0\x80\"",        // encoded surrogate
      "\"\\ud800\"",             // lone surrogate escape
      "// c\n1",                 // comments are not JSON
      "NaN",                     // not a JSON number
      "1e400",                   // beyond the range of a double
      std::string("\"a\0b\"", 5),  // raw control character in a text
  };
  for (const std::string& text : kBad) EXPECT_FALSE(parseJson(text, 8)) << text;
}

TEST(JsonField, AbsentNullAndKinds) {
  const Json object = Json::parse(R"({"n":2,"b":false,"t":"x","z":null})");
  EXPECT_EQ(field(object, "missing"), nullptr);
  EXPECT_EQ(field(Json::array({1}), "n"), nullptr);  // not an object
  ASSERT_NE(field(object, "z"), nullptr);

  EXPECT_TRUE(isJsonNumber(field(object, "n")));
  EXPECT_FALSE(isJsonNumber(field(object, "b")));  // a Boolean is no number
  EXPECT_FALSE(isJsonNumber(field(object, "t")));
  EXPECT_FALSE(isJsonNumber(nullptr));

  ASSERT_NE(jsonText(field(object, "t")), nullptr);
  EXPECT_EQ(*jsonText(field(object, "t")), "x");
  EXPECT_EQ(jsonText(field(object, "z")), nullptr);
  EXPECT_EQ(jsonText(field(object, "n")), nullptr);

  EXPECT_EQ(jsonBool(field(object, "b")), false);
  EXPECT_EQ(jsonBool(field(object, "n")), std::nullopt);  // 0/1 are not flags
}

TEST(SerializeJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  const Json value = std::string("a\xff");
  EXPECT_EQ(serializeJson(value), "\"a\xef\xbf\xbd\"");
}

TEST(StoredReaders, ReportKindAndKey) {
  const Json object = Json::parse(R"({"t":"x","n":1.5,"z":null,"b":true})");
  EXPECT_EQ(requiredText(object, "t"), "x");
  EXPECT_EQ(requiredNumber(object, "n"), 1.5);
  EXPECT_EQ(optionalText(object, "z"), std::nullopt);
  EXPECT_EQ(optionalText(object, "missing"), std::nullopt);

  struct Case {
    const char* key;
    bool number;
    JsonDecodingError::Kind kind;
  };
  const Case kCases[] = {
      {"missing", false, JsonDecodingError::Kind::missingKey},
      {"z", false, JsonDecodingError::Kind::valueNotFound},
      {"n", false, JsonDecodingError::Kind::typeMismatch},  // number for a text
      {"b", true, JsonDecodingError::Kind::typeMismatch},   // Boolean for a number
      {"t", true, JsonDecodingError::Kind::typeMismatch},   // text for a number
  };
  for (const Case& c : kCases) {
    try {
      if (c.number) {
        (void)requiredNumber(object, c.key);
      } else {
        (void)requiredText(object, c.key);
      }
      ADD_FAILURE() << c.key << " did not throw";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.key;
      EXPECT_EQ(error.key(), c.key);
    }
  }
  EXPECT_THROW((void)optionalText(object, "n"), JsonDecodingError);
  EXPECT_THROW((void)requiredText(Json::array(), "t"), JsonDecodingError);
}

}  // namespace
}  // namespace harmonova
