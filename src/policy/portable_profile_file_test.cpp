/*
 * Feeds documents, file names and operation ids to PortableProfileFile::data() and checks that it
 * returns the same bytes or throws the one fixed message. The call goes through check(), which
 * turns the exception into an Outcome so that tables of cases can treat both results alike. The
 * name and id tests vary one argument and keep the other two valid; the document tests do the same
 * with the JSON. The last two tests build large or deep documents to pin the size and depth limits
 * from both sides.
 */
#include "policy/portable_profile_file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/user_error.h"

namespace harmonova {
namespace {

// Spelled out here because the constant behind data() is local to its own source file. A change to
// the message there must be made here as well, or the refusal tests fail.
constexpr std::string_view kRefused = "Не удалось подготовить файл профиля. Проверь формат и размер данных.";
constexpr std::string_view kName = "Harmonova-profile-2024-03-09.json";
constexpr std::string_view kOperation = "0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b3";
// Holds the six required keys and nothing more. The null under "exportedAt" shows that this key
// only has to be present.
constexpr std::string_view kMinimal =
    R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})";

// The check's outcome: the returned bytes, or the refusal's message.
struct Outcome {
  // Empty when data() threw; an accepted document gives its bytes here and an empty `error`.
  std::optional<std::string> bytes;
  std::string error;
};

// The default name and id are valid, so a call with only a document leaves the verdict to the
// document checks. Only UserError is caught: any other exception leaves this helper instead of
// passing as a refusal.
Outcome check(std::string_view json, std::string_view filename = kName, std::string_view operation = kOperation) {
  try {
    return {PortableProfileFile::data(json, filename, operation), ""};
  } catch (const UserError& e) {
    return {std::nullopt, e.message()};
  }
}

void expectRefused(std::string_view json, std::string_view filename, std::string_view operation,
                   std::string_view why) {
  // Checks the message as well as the missing bytes. `why` is printed only on failure and names
  // the case, which matters for documents too long or too alike to tell apart.
  const Outcome outcome = check(json, filename, operation);
  EXPECT_FALSE(outcome.bytes.has_value()) << why;
  EXPECT_EQ(outcome.error, kRefused) << why;
}

// A document of `depth` nested objects under "music" ("music" itself is
// depth 2, the document depth 1).
std::string nestedProfile(std::size_t depth) {
  std::string inner;
  // Starts at 2 because the innermost "{}" supplies one level by itself. For depth 4 the loop runs
  // twice and gives {"a":{"a":{}}}, three levels under the document's own one. The smallest depth
  // it can build is 2, where "music" is just {}.
  for (std::size_t i = 2; i < depth; ++i) inner += R"({"a":)";
  inner += "{}";
  for (std::size_t i = 2; i < depth; ++i) inner += "}";
  return R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":)" + inner +
         R"(,"wave":{},"tools":{}})";
}

TEST(PortableProfileFile, FileNames) {
  struct Case {
    std::string_view name;
    bool accepted;
  };
  // The document and the id stay valid throughout, so the name alone decides each row. The rows
  // with something before or after a good name show that the pattern must cover the whole string,
  // the trailing line break included.
  const Case kCases[] = {
      {"Harmonova-profile-2024-03-09.json", true},
      {"Harmonova-profile-0000-99-99.json", true},   // the date is not checked
      {"harmonova-profile-2024-03-09.json", false},  // product word in lower case
      {"Harmonova-Profile-2024-03-09.json", false},  // "Profile" capitalised
      {"Harmonova-profile-2024-3-09.json", false},   // one-digit month
      {"Harmonova-profile-2024-03-9.json", false},   // one-digit day
      {"Harmonova-profile-24-03-09.json", false},    // two-digit year
      {"Harmonova-profile-2024-03-09.JSON", false},  // extension in upper case
      {"Harmonova-profile-2024-03-09.json.txt", false},  // more after ".json"
      {"Harmonova-profile-2024-03-09xjson", false},  // the dot is literal
      {" Harmonova-profile-2024-03-09.json", false},     // leading space
      {"Harmonova-profile-2024-03-09.json ", false},     // trailing space
      {"Harmonova-profile-2024-03-09.json\n", false},    // trailing line break
      {"dir/Harmonova-profile-2024-03-09.json", false},  // a path, not a name
      {"Harmonova-profile-٢٠٢٤-03-09.json", false},      // Arabic-Indic digits are not ASCII
      {"Harmonova-profile-2024-03-09.json\xff", false},  // invalid UTF-8
      {"", false},                                       // empty
  };
  for (const Case& c : kCases) {
    const Outcome outcome = check(kMinimal, c.name);
    EXPECT_EQ(outcome.bytes.has_value(), c.accepted) << c.name;
    // An accepted name must also leave the error empty.
    EXPECT_EQ(outcome.error, c.accepted ? std::string_view() : kRefused) << c.name;
  }
}

TEST(PortableProfileFile, OperationIds) {
  struct Case {
    std::string_view id;
    bool accepted;
  };
  // data() puts "local:" in front of the id before checking it, so an id that already carries the
  // prefix would have it twice and is refused.
  const Case kCases[] = {
      {"0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b3", true},
      {"0F8E2C4A-1B3D-4E5F-A6B7-C8D9E0F1A2B3", false},    // upper-case hex
      {"0f8e2c4a1b3d4e5fa6b7c8d9e0f1a2b3", false},        // no hyphens
      {"{0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b3}", false},  // braces
      {"local:0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b3", false},  // prefix already given
      {"0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b", false},     // one digit short
      {"0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2b3\n", false},  // trailing line break
      {"0f8e2c4a-1b3d-4e5f-a6b7-c8d9e0f1a2g3", false},    // "g" is not hex
      {"", false},                                        // empty
  };
  for (const Case& c : kCases) {
    const Outcome outcome = check(kMinimal, kName, c.id);
    EXPECT_EQ(outcome.bytes.has_value(), c.accepted) << c.id;
    EXPECT_EQ(outcome.error, c.accepted ? std::string_view() : kRefused) << c.id;
  }
}

TEST(PortableProfileFile, ReturnsThePagesOwnBytes) {
  // Whitespace, key order, extra keys, escapes and number spelling would all
  // change if the document were written back from its parsed form.
  const std::string_view kDocuments[] = {
      kMinimal,
      "{\n  \"tools\" : { },\n\t\"wave\":{\"x\":1.50},\r\n  \"music\": {\"liked\": [1e2, -0, 0.1]},\n"
      "  \"exportedAt\": \"2024-03-09T10:00:00Z\", \"version\": 1.0, \"format\": \"harmonova-profile\",\n"
      "  \"extra\": {\"kept\": \"\\u0041\\u00e9\"}, \"ещё\": \"по-русски\" }\n",
      R"({"format":"harmonova-profile","version":1E0,"exportedAt":{"at":[]},"music":{},"wave":{},"tools":{},"z":null})",
  };
  // The three documents write the version as 1, 1.0 and 1E0. All compare equal to 1, and each must
  // come back in its own spelling.
  for (std::string_view document : kDocuments) {
    const Outcome outcome = check(document);
    // ASSERT rather than EXPECT, because the next line dereferences the optional and must not run
    // after a refusal.
    ASSERT_TRUE(outcome.bytes.has_value()) << outcome.error << "\n" << document;
    EXPECT_EQ(*outcome.bytes, document);
  }
}

TEST(PortableProfileFile, Documents) {
  struct Case {
    std::string_view json;
    std::string_view why;
  };
  const Case kAccepted[] = {
      {kMinimal, "minimal"},
      {R"({"format":"harmonova-profile","version":1.0,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version 1.0"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":false,"music":{"a":[{}]},"wave":{"b":1},"tools":{"c":"d"}})",
       "any exportedAt, filled objects"},
  };
  // Only acceptance is checked here; that the bytes come back unchanged is the previous test's
  // subject.
  for (const Case& c : kAccepted) EXPECT_TRUE(check(c.json).bytes.has_value()) << c.why;

  // From "format missing" on, each row departs from the minimal document in a single point, so its
  // text names the rule that has to catch it. The Boolean version guards against a conversion that
  // reads true as 1, and 1.0000001 shows that the comparison has no tolerance.
  const Case kRefusedDocuments[] = {
      {"", "empty"},
      {"[]", "top-level array"},
      {"1", "bare number"},
      {R"("harmonova-profile")", "bare text"},
      {"null", "bare null"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{})",
       "malformed: unclosed"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}} x)",
       "trailing garbage"},
      {R"({'format':'harmonova-profile'})", "single quotes"},
      {R"({"version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})", "format missing"},
      {R"({"format":"harmonova-profile","exportedAt":null,"music":{},"wave":{},"tools":{}})", "version missing"},
      {R"({"format":"harmonova-profile","version":1,"music":{},"wave":{},"tools":{}})", "exportedAt missing"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"wave":{},"tools":{}})", "music missing"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"tools":{}})", "wave missing"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{}})", "tools missing"},
      {R"({"format":"Harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "format in another case"},
      {R"({"format":"harmonova-profile ","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "format with a trailing space"},
      {R"({"format":["harmonova-profile"],"version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "format not a text"},
      {R"({"format":"harmonova-profile","version":true,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version a Boolean"},
      {R"({"format":"harmonova-profile","version":"1","exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version a text"},
      {R"({"format":"harmonova-profile","version":2,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version 2"},
      {R"({"format":"harmonova-profile","version":1.0000001,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version just above 1"},
      {R"({"format":"harmonova-profile","version":null,"exportedAt":null,"music":{},"wave":{},"tools":{}})",
       "version null"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":[],"wave":{},"tools":{}})",
       "music an array"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":null,"wave":{},"tools":{}})",
       "music null"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":"{}","tools":{}})",
       "wave a text"},
      {R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":0})",
       "tools a number"},
      {"{\"format\":\"harmonova-profile\",\"version\":1,\"exportedAt\":\"\xC3\x28\",\"music\":{},\"wave\":{},\"tools\":{}}",
       "invalid UTF-8 inside a text"},
      {"{\"format\":\"harmonova-profile\",\"version\":1,\"exportedAt\":\"\\ud800\",\"music\":{},\"wave\":{},\"tools\":{}}",
       "lone surrogate escape"},
  };
  for (const Case& c : kRefusedDocuments) expectRefused(c.json, kName, kOperation, c.why);
}

TEST(PortableProfileFile, SizeCountsBytes) {
  // Unknown keys are allowed, so the text under "pad" can grow the document to a chosen size
  // without breaking another rule.
  const std::string kHead =
      R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{},"pad":")";
  const std::string kTail = R"("})";
  const auto padded = [&](std::size_t bytes, std::string_view unit) {
    // Adds `unit` until head, filler and tail together reach at least `bytes`. A one-byte unit
    // lands exactly on the target; a two-byte unit may end one byte above it.
    std::string document = kHead;
    while (document.size() + kTail.size() < bytes) document += unit;
    return document + kTail;
  };
  const std::string exact = padded(PortableProfileFile::maximumBytes, "a");
  // The literal pins the limit itself: changing maximumBytes fails here even though the padding
  // follows the constant.
  ASSERT_EQ(exact.size(), 750000u);
  // The limit is inclusive, so exactly 750000 bytes pass. Comparing the optional with the string
  // also fails if the document was refused.
  EXPECT_EQ(check(exact).bytes, exact);

  const std::string over = padded(PortableProfileFile::maximumBytes + 1, "a");
  ASSERT_EQ(over.size(), 750001u);
  expectRefused(over, kName, kOperation, "one byte over the limit");

  // 375000 Cyrillic letters are far fewer characters than the limit but
  // take twice as many bytes.
  const std::string cyrillic = padded(PortableProfileFile::maximumBytes + 2, "ж");
  // Only a lower bound is checked, since the two-byte letter may end the document at 750002 or
  // 750003 bytes.
  ASSERT_GT(cyrillic.size(), 750000u);
  expectRefused(cyrillic, kName, kOperation, "Cyrillic counts two bytes a letter");
}

TEST(PortableProfileFile, DeepNesting) {
  // Far deeper than any real profile, yet accepted, up to 512 levels.
  for (const std::size_t depth : {200, 512}) {
    // With 512 accepted here and 513 refused below, the limit is fixed to a single level, counting
    // the document itself as the first.
    const std::string deep = nestedProfile(depth);
    EXPECT_EQ(check(deep).bytes, deep) << depth;
  }
  expectRefused(nestedProfile(513), kName, kOperation, "513 levels");

  // Hostile depths are refused without exhausting the stack; the second is
  // the deepest a document within the size limit can get.
  expectRefused(nestedProfile(20000), kName, kOperation, "20000 levels");
  // 375000 opening and 375000 closing brackets make exactly 750000 bytes, so the size check lets
  // them through to the parser. The 20000-level document above, at about 120000 bytes, gets there
  // too.
  std::string arrays(PortableProfileFile::maximumBytes / 2, '[');
  arrays += std::string(PortableProfileFile::maximumBytes / 2, ']');
  expectRefused(arrays, kName, kOperation, "375000 nested arrays");
}

}  // namespace
}  // namespace harmonova
