/*
 * Exercises the settings record through its page form and its stored form, chiefly with tables of
 * labelled cases. The helpers build a valid request for each schema and then replace, add or
 * remove a member, so a refused case usually differs from an accepted one in a single point. Page
 * requests that are wrong must give no record, while wrong stored data must throw an error of a
 * given kind and key. Round trips tie the two directions together: what object() or storedData()
 * writes must read back as an equal record.
 */
#include "effects/audio_effects_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace harmonova {

// gtest finds this by argument-dependent lookup and uses it to show a record in a failure message.
// It has to stand in the record's own namespace, outside the unnamed one below.
inline void PrintTo(const AudioEffectsSettings& settings, std::ostream* out) { *out << settings.storedData(); }

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The trailing defaults repeat those of the record, so a call that names only the schema 1 fields
// gives what a schema 1 request should read as.
AudioEffectsSettings make(bool enabled, std::array<double, 5> gains, double preampDb, double reverb = 0,
                          double echo = 0, bool normalization = false, double pitch = 1.0) {
  // Positional initialisation: the order must follow the declaration of the fields. Swapping two
  // neighbouring doubles there, such as reverb and echo, would still compile and quietly mix them
  // up here.
  return {enabled, gains, preampDb, reverb, echo, normalization, pitch};
}

// A valid request of each schema, to be broken one member at a time.
Json schema1() { return Json::parse(R"({"enabled":true,"gains":[1,-2,3,-4,5],"preampDb":-3})"); }
// Each schema is built on the one before, so a change to schema1() carries over to the requests of
// all three.
Json schema2() {
  Json object = schema1();
  object["reverb"] = 0.25;
  object["echo"] = 0.5;
  object["normalization"] = true;
  return object;
}
Json schema3() {
  Json object = schema2();
  object["pitch"] = 1.5;
  return object;
}
// Takes the object by value, so the caller's request stays as it was and calls can be nested to
// change two members. A key that is present is replaced; one that is not is added, which is how
// the cases with a key too many are made.
Json with(Json object, std::string_view key, Json value) {
  object[std::string(key)] = std::move(value);
  return object;
}
// With the key gone the set no longer matches its schema, unless what remains is a smaller schema
// in full, as schema3() without "pitch" would be.
Json without(Json object, std::string_view key) {
  object.erase(std::string(key));
  return object;
}

// Compared with a literal list of values, since other tests use a default record as the expected
// result and would not notice a changed default.
TEST(AudioEffectsSettings, DefaultsAreNeutral) {
  EXPECT_EQ(AudioEffectsSettings(), make(false, {0, 0, 0, 0, 0}, 0, 0, 0, false, 1.0));
}

TEST(AudioEffectsSettings, FromObjectAcceptsExactlyTheThreeSchemas) {
  const AudioEffectsSettings kSchema1 = make(true, {1, -2, 3, -4, 5}, -3);
  const AudioEffectsSettings kSchema2 = make(true, {1, -2, 3, -4, 5}, -3, 0.25, 0.5, true);
  const AudioEffectsSettings kSchema3 = make(true, {1, -2, 3, -4, 5}, -3, 0.25, 0.5, true, 1.5);
  struct Case {
    const char* what;
    Json object;
    // Empty where the request must be refused.
    std::optional<AudioEffectsSettings> want;
  };
  // Accepted requests come first, with values on the very ends of the ranges, as both ends belong
  // to them. The refused ones follow by cause: key set, flag type, shape of the gains, range, and
  // numbers that are not finite. Negative zero is accepted because -0.0 < 0 is false, and it
  // compares equal to the expected 0.
  const Case kCases[] = {
      {"schema 1 leaves the rest at defaults", schema1(), kSchema1},
      {"schema 2 leaves the pitch at 1", schema2(), kSchema2},
      {"schema 3", schema3(), kSchema3},
      {"keys in any order", Json::parse(R"({"preampDb":-3,"gains":[1,-2,3,-4,5],"enabled":true})"), kSchema1},
      {"gains at both ends", with(schema1(), "gains", {-12, 12, 0, -12.0, 12.0}),
       make(true, {-12, 12, 0, -12, 12}, -3)},
      {"preamp at 0", with(schema1(), "preampDb", 0), make(true, {1, -2, 3, -4, 5}, 0)},
      {"preamp at -12", with(schema1(), "preampDb", -12), make(true, {1, -2, 3, -4, 5}, -12)},
      {"reverb and echo at 0.8", with(with(schema2(), "reverb", 0.8), "echo", 0.8),
       make(true, {1, -2, 3, -4, 5}, -3, 0.8, 0.8, true)},
      {"negative zero is zero", with(schema2(), "reverb", -0.0), make(true, {1, -2, 3, -4, 5}, -3, 0, 0.5, true)},
      {"pitch at 0.5", with(schema3(), "pitch", 0.5), make(true, {1, -2, 3, -4, 5}, -3, 0.25, 0.5, true, 0.5)},
      {"pitch at 2", with(schema3(), "pitch", 2), make(true, {1, -2, 3, -4, 5}, -3, 0.25, 0.5, true, 2.0)},

      {"schema 1 and pitch", with(schema1(), "pitch", 1.5), std::nullopt},
      {"schema 2 without normalization", without(schema2(), "normalization"), std::nullopt},
      {"schema 3 and one key too many", with(schema3(), "revision", 3), std::nullopt},
      {"schema 1 and one key too many", with(schema1(), "revision", 3), std::nullopt},
      {"three keys, one misspelt", with(without(schema1(), "enabled"), "enable", true), std::nullopt},
      {"schema 1 without gains", without(schema1(), "gains"), std::nullopt},
      {"empty", Json::object(), std::nullopt},
      {"not an object", Json::array({true, {0, 0, 0, 0, 0}, 0}), std::nullopt},
      {"null", Json(nullptr), std::nullopt},

      {"enabled sent as 1", with(schema1(), "enabled", 1), std::nullopt},
      {"enabled sent as 0", with(schema1(), "enabled", 0), std::nullopt},
      {"enabled as a text", with(schema1(), "enabled", "true"), std::nullopt},
      {"enabled null", with(schema1(), "enabled", nullptr), std::nullopt},
      {"normalization sent as 1", with(schema2(), "normalization", 1), std::nullopt},
      {"normalization sent as 0", with(schema2(), "normalization", 0), std::nullopt},

      {"four gains", with(schema1(), "gains", {0, 0, 0, 0}), std::nullopt},
      {"six gains", with(schema1(), "gains", {0, 0, 0, 0, 0, 0}), std::nullopt},
      {"a numeric text among the gains", with(schema1(), "gains", {0, "1", 0, 0, 0}), std::nullopt},
      {"a Boolean among the gains", with(schema1(), "gains", {0, true, 0, 0, 0}), std::nullopt},
      {"null among the gains", with(schema1(), "gains", {0, nullptr, 0, 0, 0}), std::nullopt},
      {"gains as an object", with(schema1(), "gains", {{"a", 0}}), std::nullopt},
      {"gains as a number", with(schema1(), "gains", 0), std::nullopt},
      {"a gain above 12", with(schema1(), "gains", {0, 0, 12.5, 0, 0}), std::nullopt},
      {"a gain below -12", with(schema1(), "gains", {0, 0, 0, 0, -12.01}), std::nullopt},

      {"preamp above 0", with(schema1(), "preampDb", 0.5), std::nullopt},
      {"preamp below -12", with(schema1(), "preampDb", -12.01), std::nullopt},
      {"preamp as a Boolean", with(schema1(), "preampDb", false), std::nullopt},
      {"preamp as a text", with(schema1(), "preampDb", "-3"), std::nullopt},
      {"reverb above 0.8", with(schema2(), "reverb", 0.81), std::nullopt},
      {"reverb below 0", with(schema2(), "reverb", -0.01), std::nullopt},
      {"echo above 0.8", with(schema2(), "echo", 0.81), std::nullopt},
      {"pitch below 0.5", with(schema3(), "pitch", 0.49), std::nullopt},
      {"pitch above 2", with(schema3(), "pitch", 2.01), std::nullopt},
      {"pitch as a Boolean", with(schema3(), "pitch", true), std::nullopt},

      {"a gain not a number", with(schema1(), "gains", {0, std::nan(""), 0, 0, 0}), std::nullopt},
      {"an infinite gain", with(schema1(), "gains", {0, 0, 0, kInfinity, 0}), std::nullopt},
      {"preamp minus infinity", with(schema1(), "preampDb", -kInfinity), std::nullopt},
      {"reverb not a number", with(schema2(), "reverb", std::nan("")), std::nullopt},
      {"echo infinite", with(schema2(), "echo", kInfinity), std::nullopt},
      {"pitch not a number", with(schema3(), "pitch", std::nan("")), std::nullopt},
  };
  for (const Case& c : kCases) {
    // Comparing the optionals covers both outcomes at once: an accepted request must match field
    // by field, and a refused one must be empty.
    EXPECT_EQ(AudioEffectsSettings::fromObject(c.object), c.want) << c.what;
  }
}

TEST(AudioEffectsSettings, ObjectHasTheKeysOfTheSchema) {
  // The literals parse as integers while the record holds doubles, so these comparisons count on
  // Json treating 0 and 0.0 as equal.
  const Json kDefaults2 =
      Json::parse(R"({"enabled":false,"gains":[0,0,0,0,0],"preampDb":0,"reverb":0,"echo":0,"normalization":false})");
  EXPECT_EQ(AudioEffectsSettings().object(2), kDefaults2);

  const AudioEffectsSettings settings = make(true, {1, -2, 3, -4, 5}, -3, 0.25, 0.5, true, 1.5);
  const Json kThree = Json::parse(R"({"enabled":true,"gains":[1,-2,3,-4,5],"preampDb":-3})");
  const Json kSix = Json::parse(
      R"({"enabled":true,"gains":[1,-2,3,-4,5],"preampDb":-3,"reverb":0.25,"echo":0.5,"normalization":true})");
  const Json kSeven = Json::parse(
      R"({"enabled":true,"gains":[1,-2,3,-4,5],"preampDb":-3,"reverb":0.25,"echo":0.5,"normalization":true,)"
      R"("pitch":1.5})");
  struct Case {
    int schema;
    // A reference to one of the constants above, which therefore have to outlive the table.
    const Json& want;
  };
  // 0 and 4 lie outside the known schemas on purpose. object() compares with "greater than", so 0
  // writes the same three keys as 1, and 4 the same seven as 3.
  const Case kCases[] = {{0, kThree}, {1, kThree}, {2, kSix}, {3, kSeven}, {4, kSeven}};
  for (const Case& c : kCases) EXPECT_EQ(settings.object(c.schema), c.want) << c.schema;
  EXPECT_EQ(settings.object(), kSeven);
}

TEST(AudioEffectsSettings, ObjectOfARequestsSchemaReadsBackTheSameRecord) {
  for (const Json& request : {schema1(), schema2(), schema3()}) {
    const std::optional<AudioEffectsSettings> settings = AudioEffectsSettings::fromObject(request);
    ASSERT_TRUE(settings) << request;
    // The schema is worked out from the key count and not through schemaOf(), so the test does not
    // lean on the code it checks: 7 keys give 3, 6 give 2, and the remaining request gives 1.
    const int schema = request.size() == 7 ? 3 : request.size() == 6 ? 2 : 1;
    // The first check compares the JSON with the request, the second the records. Together they
    // show that writing a schema neither adds nor loses a member and that its reduced form still
    // holds the full record, since the fields left out were at their defaults.
    EXPECT_EQ(settings->object(schema), request);
    EXPECT_EQ(AudioEffectsSettings::fromObject(settings->object(schema)), settings) << request;
  }
}

TEST(AudioEffectsSettings, EncodeWritesAllSevenMembersInFieldOrder) {
  // No field is at its default and reverb, echo and pitch all differ, so a member that is dropped
  // or swapped shows up. The fractions are exact in binary, which keeps the comparisons free of
  // rounding.
  const AudioEffectsSettings settings = make(true, {1, -2, 3, -4, 5.5}, -3, 0.25, 0.5, true, 0.75);
  EXPECT_EQ(settings.encode(), Json::parse(R"({"enabled":true,"gains":[1,-2,3,-4,5.5],"preampDb":-3,)"
                                           R"("reverb":0.25,"echo":0.5,"normalization":true,"pitch":0.75})"));
  EXPECT_EQ(AudioEffectsSettings::fromStoredData(settings.storedData()), settings);
  // The default record must survive as well, as its zeros and false are written out like any other
  // value.
  EXPECT_EQ(AudioEffectsSettings::fromStoredData(AudioEffectsSettings().storedData()), AudioEffectsSettings());
}

TEST(AudioEffectsSettings, DecodeFillsWhatOlderWritersLeftOut) {
  struct Case {
    const char* what;
    // A view is enough here, because each case points at a string literal.
    std::string_view stored;
    AudioEffectsSettings want;
  };
  // Unlike a page request, stored data may lack the later members, hold null for them or carry
  // extra ones. In the third case "revision" and "extra" are passed over while "pitch" is still
  // taken, and reverb and echo fall back to 0.
  const Case kCases[] = {
      {"the three keys of the first writer", R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3})",
       make(true, {0, 0, 0, 0, 0}, -3)},
      {"nulls take the defaults",
       R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3,"reverb":null,"echo":null,"normalization":null,)"
       R"("pitch":null})",
       make(true, {0, 0, 0, 0, 0}, -3)},
      {"unknown members are ignored",
       R"({"enabled":false,"gains":[1,1,1,1,1],"preampDb":0,"pitch":2,"revision":7,"extra":{"a":[1]}})",
       make(false, {1, 1, 1, 1, 1}, 0, 0, 0, false, 2.0)},
      {"keys in any order", R"({"pitch":0.5,"echo":0.1,"preampDb":-1,"gains":[0,0,0,0,0],"enabled":false})",
       make(false, {0, 0, 0, 0, 0}, -1, 0, 0.1, false, 0.5)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(AudioEffectsSettings::fromStoredData(c.stored), c.want) << c.what;
  }
}

TEST(AudioEffectsSettings, DecodeRefusesWhatIsWrong) {
  using Kind = JsonDecodingError::Kind;
  struct Case {
    const char* what;
    // An owned string, since the padded case is put together at run time.
    std::string stored;
    Kind kind;
    // The member the error must name; it stays empty when the fault lies with the data as a whole.
    std::string_view key = "";
    // Set for values that were read but failed the range or count check. The kind alone would not
    // tell them from text that is not JSON or is too long, as those are dataCorrupted too, so the
    // message is compared as well.
    bool invalidValues = false;
  };
  const std::string kRecord = R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3})";
  // The record is 50 bytes long, so 4046 spaces bring it to 4096. Trailing spaces are valid JSON,
  // which leaves the size as the sole reason to refuse it.
  const std::string kPadded = kRecord + std::string(4096 - kRecord.size(), ' ');
  // A member of the wrong type, null or missing is reported under its key, because decode() reads
  // the members one by one before it checks any range. Four gains are all numbers and get past
  // that step, so they fail later with an empty key.
  const Case kCases[] = {
      {"pitch out of range", R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3,"pitch":3})", Kind::dataCorrupted, "",
       true},
      {"four gains", R"({"enabled":true,"gains":[0,0,0,0],"preampDb":-3})", Kind::dataCorrupted, "", true},
      {"a gain out of range", R"({"enabled":true,"gains":[0,0,13,0,0],"preampDb":-3})", Kind::dataCorrupted, "", true},
      {"preamp above 0", R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":1})", Kind::dataCorrupted, "", true},
      {"enabled stored as 1", R"({"enabled":1,"gains":[0,0,0,0,0],"preampDb":-3})", Kind::typeMismatch, "enabled"},
      {"enabled null", R"({"enabled":null,"gains":[0,0,0,0,0],"preampDb":-3})", Kind::valueNotFound, "enabled"},
      {"gains missing", R"({"enabled":true,"preampDb":-3})", Kind::missingKey, "gains"},
      {"a text among the gains", R"({"enabled":true,"gains":[0,"0",0,0,0],"preampDb":-3})", Kind::typeMismatch,
       "gains"},
      {"preamp missing", R"({"enabled":true,"gains":[0,0,0,0,0]})", Kind::missingKey, "preampDb"},
      {"reverb as a text", R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3,"reverb":"0"})", Kind::typeMismatch,
       "reverb"},
      {"normalization stored as 0", R"({"enabled":true,"gains":[0,0,0,0,0],"preampDb":-3,"normalization":0})",
       Kind::typeMismatch, "normalization"},
      {"not an object", R"([true,[0,0,0,0,0],-3])", Kind::typeMismatch, ""},
      {"not JSON", R"({"enabled":true,)", Kind::dataCorrupted, ""},
      {"4096 bytes", kPadded, Kind::dataCorrupted, ""},
  };
  for (const Case& c : kCases) {
    try {
      (void)AudioEffectsSettings::fromStoredData(c.stored);
      // Reached when nothing was thrown. The failure is recorded without leaving the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.what << " was read";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.what;
      EXPECT_EQ(error.key(), c.key) << c.what;
      if (c.invalidValues) {
        // Compares the characters; EXPECT_EQ on a C string and a literal would compare their
        // addresses.
        EXPECT_STREQ(error.what(), "Invalid audio effects") << c.what;
      }
    }
  }
  // One byte less is read.
  EXPECT_EQ(AudioEffectsSettings::fromStoredData(kPadded.substr(0, 4095)), make(true, {0, 0, 0, 0, 0}, -3));
}

}  // namespace
}  // namespace harmonova
