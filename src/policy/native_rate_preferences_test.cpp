/*
 * Pins down a playback rate with its pitch flag at three entrances: make() from plain arguments,
 * fromObject() from parsed JSON and fromStoredData() from raw bytes. The first two refuse with an
 * empty optional, while the stored path throws a JsonDecodingError that carries a kind and a key.
 * Round-trip tests feed object() and storedData() back into the matching reader. The tests share
 * no state, so their order does not matter.
 */
#include "policy/native_rate_preferences.h"

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace harmonova {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace;
// inside the unnamed namespace below it would not be found and failures would lose their readable
// JSON.
void PrintTo(const NativeRatePreferences& preferences, std::ostream* out) {
  *out << preferences.storedData();
}

namespace {

TEST(NativeRatePreferences, DefaultIsNormalSpeedWithPitchKept) {
  const NativeRatePreferences preferences;
  EXPECT_EQ(preferences.value(), 1.0);
  EXPECT_TRUE(preferences.preservesPitch());
}

TEST(NativeRatePreferences, MakeKeepsTheRateInRange) {
  struct Case {
    double value;
    bool accepted;
  };
  const Case kCases[] = {
      {0.5, true},
      {2.0, true},
      {1.25, true},
      {0.49, false},                                       // below the range
      {2.01, false},                                       // above the range
      {0.0, false},                                        // paused is not a rate
      {-1.0, false},                                       // backwards
      {std::numeric_limits<double>::infinity(), false},    // not finite
      {-std::numeric_limits<double>::infinity(), false},   // not finite
      {std::numeric_limits<double>::quiet_NaN(), false},   // not a number
  };
  for (const Case& c : kCases) {
    // The flag is passed as false, the opposite of the default, so a make() that dropped it would
    // show up below.
    const std::optional<NativeRatePreferences> made = NativeRatePreferences::make(c.value, false);
    ASSERT_EQ(made.has_value(), c.accepted) << c.value;
    if (made) {
      EXPECT_EQ(made->value(), c.value);
      EXPECT_FALSE(made->preservesPitch());
    }
  }
}

TEST(NativeRatePreferences, EqualityComparesBothFields) {
  // Two empty optionals also compare equal, so this line alone would pass if 1.5 were refused; the
  // inequalities below rule that out.
  EXPECT_EQ(NativeRatePreferences::make(1.5, true), NativeRatePreferences::make(1.5, true));
  EXPECT_NE(NativeRatePreferences::make(1.5, true), NativeRatePreferences::make(1.5, false));
  EXPECT_NE(NativeRatePreferences::make(1.5, true), NativeRatePreferences::make(1.25, true));
}

TEST(NativeRatePreferences, FromObject) {
  struct Case {
    std::string_view json;
    std::optional<NativeRatePreferences> want;
  };
  // The object must hold exactly the two keys, in either order, and a whole number such as 2
  // counts as a rate.
  const Case kCases[] = {
      {R"({"value":1.5,"preservesPitch":true})", NativeRatePreferences::make(1.5, true)},
      {R"({"preservesPitch":false,"value":2})", NativeRatePreferences::make(2.0, false)},
      {R"({"value":0.5,"preservesPitch":false})", NativeRatePreferences::make(0.5, false)},
      {R"({"value":1.5,"preservesPitch":true,"revision":3})", std::nullopt},  // extra key
      {R"({"value":1.5})", std::nullopt},                                     // pitch flag missing
      {R"({"preservesPitch":true})", std::nullopt},                           // value missing
      {R"({"value":1.5,"preservesPitch":1})", std::nullopt},       // a number is not a Boolean
      {R"({"value":1.5,"preservesPitch":0})", std::nullopt},       // a number is not a Boolean
      {R"({"value":1.5,"preservesPitch":"true"})", std::nullopt},  // a text is not a Boolean
      {R"({"value":1.5,"preservesPitch":null})", std::nullopt},    // null is not a Boolean
      {R"({"value":true,"preservesPitch":true})", std::nullopt},   // a Boolean is not a number
      {R"({"value":"1.5","preservesPitch":true})", std::nullopt},  // a text is not a number
      {R"({"value":null,"preservesPitch":true})", std::nullopt},   // null is not a number
      {R"({"value":2.5,"preservesPitch":true})", std::nullopt},    // above the range
      {R"({"value":0.25,"preservesPitch":true})", std::nullopt},   // below the range
      {R"({})", std::nullopt},                                     // empty
      {R"([1.5,true])", std::nullopt},                             // not an object
      {R"("value")", std::nullopt},                                // not an object
  };
  for (const Case& c : kCases) {
    const std::optional<Json> object = parseJson(c.json, 8);
    // A row with broken JSON must stop here, or its failure to parse could pass for a refusal by
    // fromObject().
    ASSERT_TRUE(object.has_value()) << c.json;
    EXPECT_EQ(NativeRatePreferences::fromObject(*object), c.want) << c.json;
  }
  // The reader never yields infinity, but a dictionary built in code can.
  Json infinite = Json::object();
  infinite["value"] = std::numeric_limits<double>::infinity();
  infinite["preservesPitch"] = true;
  EXPECT_EQ(NativeRatePreferences::fromObject(infinite), std::nullopt);
}

TEST(NativeRatePreferences, ObjectReadsBack) {
  const NativeRatePreferences preferences = *NativeRatePreferences::make(0.75, false);
  const Json object = preferences.object();
  EXPECT_EQ(object, Json::parse(R"({"value":0.75,"preservesPitch":false})"));
  EXPECT_EQ(NativeRatePreferences::fromObject(object), preferences);
}

TEST(NativeRatePreferences, StoredDataPutsValueFirst) {
  // Compares text, not parsed JSON, so key order, the absence of spaces and the form 1.0 rather
  // than 1 are all fixed.
  EXPECT_EQ(NativeRatePreferences().storedData(), R"({"value":1.0,"preservesPitch":true})");
  EXPECT_EQ(NativeRatePreferences::make(1.75, false)->storedData(), R"({"value":1.75,"preservesPitch":false})");
  // Read back unchanged, so the player can compare stored bytes with a new
  // encoding.
  for (const double value : {0.5, 0.8, 1.0, 1.1, 1.3333333333333333, 2.0}) {
    // Rates such as 0.8 and 1.1 have no exact binary form, so the encoder must write enough digits
    // for the same double to come back; 1.3333333333333333 would fail with a shortened text.
    const NativeRatePreferences preferences = *NativeRatePreferences::make(value, true);
    EXPECT_EQ(NativeRatePreferences::fromStoredData(preferences.storedData()), preferences) << value;
  }
}

TEST(NativeRatePreferences, DecodesStoredForms) {
  struct Case {
    std::string_view stored;
    NativeRatePreferences want;
  };
  // Unlike fromObject(), the stored reader skips unknown keys, even nested ones. The second row
  // gives 0.5 despite its extra key, and the third reads the whole number 2 as 2.0 with spaces
  // around the tokens.
  const Case kCases[] = {
      {R"({"value":1.5,"preservesPitch":true})", *NativeRatePreferences::make(1.5, true)},
      {R"({"preservesPitch":false,"value":0.5,"theme":"dark"})", *NativeRatePreferences::make(0.5, false)},
      {R"( { "value" : 2 , "preservesPitch" : true, "later": {"nested": [1, {"a": null}]} } )",
       *NativeRatePreferences::make(2.0, true)},
  };
  for (const Case& c : kCases) EXPECT_EQ(NativeRatePreferences::fromStoredData(c.stored), c.want) << c.stored;
}

TEST(NativeRatePreferences, RefusesBadStoredForms) {
  using Kind = JsonDecodingError::Kind;
  struct Case {
    // Owns its text because the oversized row is built by concatenation; a string_view would
    // dangle once that temporary is gone.
    std::string stored;
    Kind kind;
    std::string_view key;
    std::string_view why;
  };
  // The kind tells what failed: a rate of the right type outside 0.5 to 2 is dataCorrupted with an
  // empty key, while a fault in one field names that field. In the UTF-8 row 0xC3 needs a
  // continuation byte and 0x28 is not one, which is refused even under a key that would otherwise
  // be skipped. The padded row is valid JSON, so its length alone refuses it.
  const Case kCases[] = {
      {R"({"value":3,"preservesPitch":true})", Kind::dataCorrupted, "", "rate above the range"},
      {R"({"value":0.4,"preservesPitch":true})", Kind::dataCorrupted, "", "rate below the range"},
      {R"({"value":1e400,"preservesPitch":true})", Kind::dataCorrupted, "", "a number too big for a double"},
      {R"({"value":1.5})", Kind::missingKey, "preservesPitch", "pitch flag missing"},
      {R"({"preservesPitch":true})", Kind::missingKey, "value", "value missing"},
      {R"({"value":null,"preservesPitch":true})", Kind::valueNotFound, "value", "value null"},
      {R"({"value":1.5,"preservesPitch":null})", Kind::valueNotFound, "preservesPitch", "pitch flag null"},
      {R"({"value":true,"preservesPitch":true})", Kind::typeMismatch, "value", "a Boolean is not a number"},
      {R"({"value":"1.5","preservesPitch":true})", Kind::typeMismatch, "value", "a text is not a number"},
      {R"({"value":1.5,"preservesPitch":1})", Kind::typeMismatch, "preservesPitch", "a number is not a Boolean"},
      {R"({"value":1.5,"preservesPitch":"yes"})", Kind::typeMismatch, "preservesPitch", "a text is not a Boolean"},
      {R"([1.5,true])", Kind::typeMismatch, "", "not an object"},
      {R"({"value":1.5,"preservesPitch":true)", Kind::dataCorrupted, "", "not JSON: unclosed"},
      {"", Kind::dataCorrupted, "", "empty"},
      {"{\"value\":1.5,\"preservesPitch\":true,\"x\":\"\xC3\x28\"}", Kind::dataCorrupted, "", "invalid UTF-8"},
      {R"({"value":1.5,"preservesPitch":true,"pad":")" + std::string(1024, ' ') + R"("})", Kind::dataCorrupted,
       "", "more than 1024 bytes"},
  };
  for (const Case& c : kCases) {
    try {
      (void)NativeRatePreferences::fromStoredData(c.stored);
      // Reached when nothing was thrown; non-fatal, so later rows still run.
      ADD_FAILURE() << "decoded: " << c.why;
    } catch (const JsonDecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.why;
      EXPECT_EQ(e.key(), c.key) << c.why;
    }
  }
}

TEST(NativeRatePreferences, OutOfRangeRateIsDescribed) {
  try {
    (void)NativeRatePreferences::decode(Json::parse(R"({"value":3,"preservesPitch":true})"));
    ADD_FAILURE() << "a rate of 3 decoded";
  } catch (const JsonDecodingError& e) {
    // Compares characters; EXPECT_EQ on two C strings would compare addresses.
    EXPECT_STREQ(e.what(), "Invalid playback rate");
  }
}

TEST(NativeRatePreferences, SizeLimitIsInclusive) {
  std::string stored = R"({"value":1.5,"preservesPitch":true,"pad":")";
  // The text so far is 42 bytes and the closing quote and brace take 2, so 1024 - 42 - 2 = 980
  // spaces fill it exactly to the limit.
  stored += std::string(NativeRatePreferences::maximumStoredBytes - stored.size() - 2, ' ') + R"("})";
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(NativeRatePreferences::fromStoredData(stored), NativeRatePreferences::make(1.5, true));
  // A trailing space is legal JSON, so the 1025th byte is what causes this throw.
  EXPECT_THROW((void)NativeRatePreferences::fromStoredData(stored + " "), JsonDecodingError);
}

}  // namespace
}  // namespace harmonova
