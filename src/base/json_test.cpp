#include "base/json.h"

#include <string>
#include <vector>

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
      std::string("1\0\xff", 3),     // a value, then a NUL and anything at all
      std::string("{}\0", 3),         // a NUL after a whole value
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

TEST(StoredReaders, ReadTheirKind) {
  const Json object = Json::parse(R"({"t":"x","n":1.5,"z":null,"b":true,"l":[1,-2.5]})");
  EXPECT_EQ(requiredText(object, "t"), "x");
  EXPECT_EQ(requiredNumber(object, "n"), 1.5);
  EXPECT_EQ(requiredBool(object, "b"), true);
  EXPECT_EQ(requiredNumbers(object, "l"), (std::vector<double>{1, -2.5}));
  EXPECT_EQ(requiredNumbers(Json::parse(R"({"l":[]})"), "l"), std::vector<double>{});
  EXPECT_EQ(optionalText(object, "t"), "x");
  EXPECT_EQ(optionalNumber(object, "n"), 1.5);
  EXPECT_EQ(optionalBool(object, "b"), true);
  for (const char* key : {"z", "missing"}) {
    EXPECT_EQ(optionalText(object, key), std::nullopt) << key;
    EXPECT_EQ(optionalNumber(object, key), std::nullopt) << key;
    EXPECT_EQ(optionalBool(object, key), std::nullopt) << key;
  }
}

TEST(StoredReaders, ReportKindAndKey) {
  const Json object =
      Json::parse(R"({"t":"x","n":1.5,"i":1,"z":null,"b":true,"l":[1,true],"ln":[1,null],"ls":[1,"2"]})");
  enum class Reader { text, number, flag, numbers, optionalText, optionalNumber, optionalFlag };
  struct Case {
    Reader reader;
    const char* key;
    JsonDecodingError::Kind kind;
  };
  using Kind = JsonDecodingError::Kind;
  const Case kCases[] = {
      {Reader::text, "missing", Kind::missingKey},
      {Reader::number, "missing", Kind::missingKey},
      {Reader::flag, "missing", Kind::missingKey},
      {Reader::numbers, "missing", Kind::missingKey},
      {Reader::text, "z", Kind::valueNotFound},
      {Reader::flag, "z", Kind::valueNotFound},
      {Reader::numbers, "z", Kind::valueNotFound},
      {Reader::text, "n", Kind::typeMismatch},            // number for a text
      {Reader::number, "b", Kind::typeMismatch},          // Boolean for a number
      {Reader::number, "t", Kind::typeMismatch},          // text for a number
      {Reader::flag, "i", Kind::typeMismatch},            // 1 is not a Boolean
      {Reader::numbers, "n", Kind::typeMismatch},         // a number is not a list
      {Reader::numbers, "l", Kind::typeMismatch},         // a Boolean element
      {Reader::numbers, "ls", Kind::typeMismatch},        // a text element, even a numeric one
      {Reader::numbers, "ln", Kind::valueNotFound},       // a null element
      {Reader::optionalText, "n", Kind::typeMismatch},    // present, wrong kind
      {Reader::optionalNumber, "b", Kind::typeMismatch},  // present, wrong kind
      {Reader::optionalFlag, "i", Kind::typeMismatch},    // present, wrong kind
  };
  for (const Case& c : kCases) {
    try {
      switch (c.reader) {
        case Reader::text: (void)requiredText(object, c.key); break;
        case Reader::number: (void)requiredNumber(object, c.key); break;
        case Reader::flag: (void)requiredBool(object, c.key); break;
        case Reader::numbers: (void)requiredNumbers(object, c.key); break;
        case Reader::optionalText: (void)optionalText(object, c.key); break;
        case Reader::optionalNumber: (void)optionalNumber(object, c.key); break;
        case Reader::optionalFlag: (void)optionalBool(object, c.key); break;
      }
      ADD_FAILURE() << c.key << " did not throw";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.key;
      EXPECT_EQ(error.key(), c.key);
    }
  }
  EXPECT_THROW((void)requiredText(Json::array(), "t"), JsonDecodingError);
  EXPECT_THROW((void)optionalBool(Json::array(), "b"), JsonDecodingError);
}

}  // namespace
}  // namespace harmonova
