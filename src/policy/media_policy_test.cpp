/*
 * Checks the MediaPolicy functions against tables of accepted and refused inputs. Most tests walk
 * a local table in one loop and print the input with a failure, so a broken row can be told from
 * its neighbours. Service URLs are put together from the configured host, so the expectations hold
 * for whichever host the build names; catalog URLs are written out. Many refused inputs differ
 * from an accepted one in a single point, which ties the refusal to one rule.
 */
#include "policy/media_policy.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "service_host.h"

namespace harmonova {
namespace {

// These constants are initialised from top to bottom, so the host must stay above the origin that
// is built from it.
const std::string kHost = build::kServiceHost;
const std::string kOrigin = "https://" + kHost;
// 16 digits and then 8 more, the 24 that an audio file name needs. The tests below cut or lengthen
// it to miss that count by one.
const std::string kHex24 = "0123456789abcdef01234567";

// Gives the host back unchanged when it has no lower-case letters, for example a numeric address;
// callers must allow for that.
std::string upperHost() { return asciiUppercased(kHost); }

// Keeps a failed parse as an empty optional, so a text that is no URL at all can go through the
// same table as a foreign page.
std::optional<Url> url(const std::string& text) { return Url::parse(text); }

TEST(MediaPolicyOrigin, IsTheConfiguredHostWithoutPath) {
  EXPECT_EQ(MediaPolicy::origin().text(), kOrigin);
  EXPECT_EQ(MediaPolicy::origin().host(), kHost);
  // The empty path lets the other tests append "/..." or ":443/..." directly to kOrigin.
  EXPECT_EQ(MediaPolicy::origin().path(), "");
  // Compares addresses, not contents: both calls must return the same object.
  EXPECT_EQ(&MediaPolicy::origin(), &MediaPolicy::origin());  // built once
}

TEST(MediaPolicyOwnPage, ServiceHostRules) {
  struct Case {
    std::string text;
    bool own;
  };
  // The last two rows put extra text behind ":443". They must fail whether the parser rejects them
  // or reads another host or port, so the table does not depend on which it does.
  const Case kCases[] = {
      {kOrigin, true},
      {kOrigin + "/", true},
      {kOrigin + ":443/any/path?q=1#f", true},  // 443 written out is fine
      {kOrigin + "/?#", true},                  // query and fragment are not examined
      {"http://" + kHost + "/", false},         // not secure
      {"HTTPS://" + kHost + "/", false},        // scheme compared exactly
      {kOrigin + ":8443/", false},              // another port
      {kOrigin + ":80/", false},                // another port
      {"https://user@" + kHost + "/", false},   // user part
      {"https://user:pw@" + kHost + "/", false},  // password part
      {"https://@" + kHost + "/", false},       // empty user part
      {"https://" + kHost + "./", false},       // trailing dot is another host
      {"https://x." + kHost + "/", false},      // subdomain
      {"https://other.example/", false},        // another host
      {kOrigin + ":443evil", false},            // text after the port is no path
      {kOrigin + ":443.evil.example/app", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(MediaPolicy::ownPage(url(c.text)), c.own) << c.text;
  // What a caller passes when the page's URL could not be parsed.
  EXPECT_FALSE(MediaPolicy::ownPage(std::nullopt));
  // With a host that has no letters to change, the upper-case URL would be the accepted one and
  // the check would fail wrongly.
  if (upperHost() != kHost) {
    EXPECT_FALSE(MediaPolicy::ownPage(url("https://" + upperHost() + "/")));  // host compared case-sensitively
  }
}

TEST(MediaPolicyBridgePage, OnlyTheWebApplication) {
  struct Case {
    std::string path;
    bool bridge;
  };
  // The rows surround the boundary after "/app": the end of the path or a "/" may follow, another
  // letter may not. "%61" is an escaped "a", so "/%61pp" reads as "/app".
  const Case kCases[] = {
      {"/app", true},       {"/app/", true},   {"/app/x/y?z=1#f", true}, {"/app?x", true},
      {"", false},          {"/", false},      {"/apps", false},        {"/apple", false},
      {"/App", false},      {"/x/app", false}, {"/%61pp", true},  // the decoded path is what counts
  };
  for (const Case& c : kCases) EXPECT_EQ(MediaPolicy::bridgePage(url(kOrigin + c.path)), c.bridge) << c.path;
  // The path alone is right here; the insecure scheme has to be enough for a refusal.
  EXPECT_FALSE(MediaPolicy::bridgePage(url("http://" + kHost + "/app")));
  EXPECT_FALSE(MediaPolicy::bridgePage(std::nullopt));
}

TEST(MediaPolicyReplayPosition, EndAndUnusablePositions) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    bool ended;
    double position;
    double duration;
    double want;
  };
  // Rows with an unusable duration expect the position back, while rows with an unusable position
  // expect 0. The ended row uses 42 of 100, which would be kept without the flag. No row expects
  // NaN, because NaN equals nothing and EXPECT_EQ could not succeed.
  const Case kCases[] = {
      {false, 99.95, 100, 0},  // within the last 0.1 s
      {false, 99.9, 100, 0},   // exactly at duration - 0.1
      {false, 99.8, 100, 99.8},
      {false, 150, 100, 0},
      {false, 42, 0, 42},      // no usable duration
      {false, 42, kNaN, 42},
      {false, 42, -1, 42},
      {true, 42, 100, 0},      // ended
      {false, 0, 100, 0},
      {false, -3, 100, 0},
      {false, kNaN, 100, 0},
      {false, kInf, 100, 0},
  };
  for (const Case& c : kCases) {
    // Exact comparison of doubles is right here, since the function returns either 0 or the very
    // position it was given, with no arithmetic on it.
    EXPECT_EQ(MediaPolicy::replayPosition(c.ended, c.position, c.duration), c.want)
        << c.ended << " " << c.position << " " << c.duration;
  }
}

TEST(MediaPolicyIdentifiers, CatalogAndLocalIds) {
  EXPECT_TRUE(MediaPolicy::identifier("1"));
  // 16 digits, the longest accepted id; the table below has the same digits with one more.
  EXPECT_TRUE(MediaPolicy::identifier("1234567890123456"));
  // The line break row matters because "$" in many pattern engines also matches just before a
  // final line break. The Arabic-Indic digit shows that a digit means ASCII 0 to 9.
  const char* kBadIds[] = {
      "",                   // empty
      "0",                  // zero
      "01",                 // leading zero
      "12345678901234567",  // 17 digits
      "+1", "-1",           // sign
      " 1", "1 ",           // spaces
      "1\n",                // trailing line break
      "1a",
      "\xd9\xa1",           // Arabic-Indic digit one
      "1\xff",              // invalid UTF-8
  };
  for (const char* text : kBadIds) EXPECT_FALSE(MediaPolicy::identifier(text)) << text;

  EXPECT_TRUE(MediaPolicy::localIdentifier("local:0123abcd-4567-89ef-0123-456789abcdef"));
  // Apart from the missing prefix, hyphens or line break, the rows keep the length and shape of
  // the accepted id, so a single wrong character or letter case has to be noticed.
  const char* kBadLocal[] = {
      "0123abcd-4567-89ef-0123-456789abcdef",         // no prefix
      "local:0123ABCD-4567-89EF-0123-456789ABCDEF",   // upper case
      "local:0123abcd456789ef0123456789abcdef",       // no hyphens
      "local:0123abcd-4567-89ef-0123-456789abcdef\n", // trailing line break
      "local:0123abcd-4567-89ef-0123-456789abcdeg",   // not hexadecimal
      "Local:0123abcd-4567-89ef-0123-456789abcdef",   // prefix case
  };
  for (const char* text : kBadLocal) EXPECT_FALSE(MediaPolicy::localIdentifier(text)) << text;
}

TEST(MediaPolicySourceURL, CanonicalPageUrls) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case kCases[] = {
      {"https://soundcloud.com/artist/track", "https://soundcloud.com/artist/track"},
      {"https://www.soundcloud.com/artist/track/", "https://soundcloud.com/artist/track"},
      {"https://soundcloud.com:443/a-b/c_d", "https://soundcloud.com/a-b/c_d"},
      {"https://soundcloud.com/a/b/c", std::nullopt},     // three segments
      {"https://soundcloud.com/a", std::nullopt},         // one segment
      {"https://soundcloud.com/a/b?", std::nullopt},      // empty query
      {"https://soundcloud.com/a/b?x=1", std::nullopt},   // query
      {"https://soundcloud.com/a/b#", std::nullopt},      // empty fragment
      {"https://soundcloud.com:8443/a/b", std::nullopt},  // port
      {"https://u@soundcloud.com/a/b", std::nullopt},     // user
      {"http://soundcloud.com/a/b", std::nullopt},        // not secure
      {"https://SoundCloud.com/a/b", std::nullopt},       // host case
      {"https://m.soundcloud.com/a/b", std::nullopt},     // other host
      {"https://soundcloud.com/a.b/c", std::nullopt},     // dot in a segment
      {"https://soundcloud.com/a/b%0A", std::nullopt},    // decoded line break
      {"https://soundcloud.com/a/b%FF", std::nullopt},    // decodes to invalid UTF-8
      {"https://soundcloud.com//b", std::nullopt},        // empty segment
      {"soundcloud.com/a/b", std::nullopt},               // no scheme
  };
  // Compares optionals, so a row fails both when a URL is wrongly refused and when it is accepted
  // with the wrong canonical text.
  for (const Case& c : kCases) EXPECT_EQ(MediaPolicy::sourceURL(c.text), c.want) << c.text;

  const std::string prefix = "https://soundcloud.com/a/";
  // The prefix has 25 characters, so 475 letters fill it up to exactly 500.
  const std::string at500 = prefix + std::string(500 - prefix.size(), 'b');
  EXPECT_EQ(MediaPolicy::sourceURL(at500), at500);
  // One more "b" keeps the path well formed, which leaves the length as the reason for the
  // refusal.
  EXPECT_EQ(MediaPolicy::sourceURL(at500 + "b"), std::nullopt);  // 501 characters
}

TEST(MediaPolicyReferenceIdentifier, OnlyCanonicalPages) {
  EXPECT_TRUE(MediaPolicy::referenceIdentifier("ref:https://soundcloud.com/a/b"));
  // The trailing slash, the www host and "%61" are pages that sourceURL() accepts but rewrites, so
  // they fail on the comparison with the original text. The query and fragment rows are refused by
  // sourceURL() itself.
  const char* kBad[] = {
      "ref:https://soundcloud.com/a/b/",      // trailing slash
      "ref:https://www.soundcloud.com/a/b",   // www host
      "ref:https://soundcloud.com/a/b?",      // query
      "ref:https://soundcloud.com/a/b#x",     // fragment
      "https://soundcloud.com/a/b",           // no prefix
      "REF:https://soundcloud.com/a/b",       // prefix case
      "ref:",                                 // nothing after it
      "ref:https://soundcloud.com/%61/b",     // escaped form is not canonical
  };
  for (const char* text : kBad) EXPECT_FALSE(MediaPolicy::referenceIdentifier(text)) << text;
}

TEST(MediaPolicyAccountID, PositiveWholeNumbersUpTo15Digits) {
  struct Case {
    Json value;
    std::optional<std::string> want;
  };
  // The rows reach the different number forms of JSON: signed and unsigned integers and floating
  // point, the last also written as "4.2e1". Both 42 and 42.0 must give "42" without a decimal
  // part. 999999999999999 is the last accepted value, and the next whole number is tested as an
  // integer and as a float.
  const Case kCases[] = {
      {42, "42"},
      {42.0, "42"},
      {Json::parse("4.2e1"), "42"},
      {999999999999999, "999999999999999"},
      {Json::parse("18446744073709551615"), std::nullopt},  // unsigned, too long
      {1000000000000000, std::nullopt},  // 16 digits
      {1e15, std::nullopt},              // 16 digits as a float
      {true, std::nullopt},              // Boolean
      {0, std::nullopt},
      {-5, std::nullopt},
      {4.5, std::nullopt},               // fraction
      {"42", std::nullopt},              // digits in a text
      {nullptr, std::nullopt},
  };
  // The null row passes a pointer to a JSON null, a value that is present but is no number.
  for (const Case& c : kCases) EXPECT_EQ(MediaPolicy::accountID(&c.value), c.want) << c.value.dump();
  // Here the pointer itself is null, which means that the value is absent.
  EXPECT_EQ(MediaPolicy::accountID(nullptr), std::nullopt);
}

TEST(MediaPolicyAudio, ServiceAudioFileUrls) {
  const std::string good = kOrigin + "/music/audio/123/" + kHex24 + ".mp3";
  const std::optional<Url> parsed = MediaPolicy::audio(good);
  // ASSERT ends the test here, because the next line would read an empty optional.
  ASSERT_TRUE(parsed);
  // The text comes back as it was given, not rebuilt.
  EXPECT_EQ(parsed->text(), good);
  // Two limits at once: the port written out and an id of 16 digits.
  EXPECT_TRUE(MediaPolicy::audio(kOrigin + ":443/music/audio/1234567890123456/" + kHex24 + ".mp3"));

  // "xmp3" guards the escaped dot of the pattern, which would otherwise match any character. "%0A"
  // becomes a line break in the decoded path and must not pass as the end of the text.
  const std::string kBad[] = {
      kOrigin + "/music/audio/123/0123456789ABCDEF01234567.mp3",  // upper-case hex
      kOrigin + "/music/audio/123/" + kHex24.substr(1) + ".mp3",  // 23 digits
      kOrigin + "/music/audio/123/" + kHex24 + "8.mp3",           // 25 digits
      good + "?x=1",                                              // query
      good + "?",                                                 // empty query
      good + "#",                                                 // fragment
      "https://other.example/music/audio/123/" + kHex24 + ".mp3",  // another host
      kOrigin + ":8443/music/audio/123/" + kHex24 + ".mp3",        // another port
      "http://" + kHost + "/music/audio/123/" + kHex24 + ".mp3",   // not secure
      kOrigin + "/music/audio/0123/" + kHex24 + ".mp3",            // id with a leading zero
      kOrigin + "/music/audio/123/" + kHex24 + "xmp3",             // the dot is literal
      kOrigin + "/music/audio/123/" + kHex24 + ".mp3/x",           // longer path
      kOrigin + "/music/audio/123/" + kHex24 + ".mp3%0A",          // decoded line break
      "not a url",
  };
  for (const std::string& text : kBad) EXPECT_FALSE(MediaPolicy::audio(text)) << text;
}

TEST(MediaPolicyPreparation, PrepareEndpointOfAnAudioUrl) {
  const std::optional<Url> prepare = MediaPolicy::preparation(kOrigin + "/music/audio/123/" + kHex24 + ".mp3");
  ASSERT_TRUE(prepare);
  // The id and the hexadecimal name move over unchanged, while "audio" becomes "prepare" and the
  // extension goes.
  EXPECT_EQ(prepare->text(), kOrigin + "/music/prepare/123/" + kHex24);
  // The written port is not carried over: the endpoint is always on the origin.
  const std::optional<Url> withPort = MediaPolicy::preparation(kOrigin + ":443/music/audio/7/" + kHex24 + ".mp3");
  ASSERT_TRUE(withPort);
  // audio() accepts the URL with ":443", but the endpoint is resolved against the origin, whose
  // text has no port.
  EXPECT_EQ(withPort->text(), kOrigin + "/music/prepare/7/" + kHex24);
  // A refusal by audio() must come through as an empty result and not as an endpoint without the
  // query.
  EXPECT_FALSE(MediaPolicy::preparation(kOrigin + "/music/audio/123/" + kHex24 + ".mp3?x"));
}

TEST(MediaPolicySecret, FortyThreeUrlSafeCharacters) {
  // 44 characters, one too many on purpose. Dropping the first gives a valid 43 that still
  // contains a lower-case and an upper-case letter, a digit, "_" and "-".
  const std::string good = std::string(40, 'a') + "Z9_-";
  // Guards the count, since the cuts below mean 43 and 42 only if this is 44.
  ASSERT_EQ(good.size(), 44u);
  EXPECT_TRUE(MediaPolicy::secret(good.substr(1)));
  EXPECT_FALSE(MediaPolicy::secret(good));               // 44
  EXPECT_FALSE(MediaPolicy::secret(good.substr(2)));     // 42
  // 43 characters in total, so the length is right and "=" has to cause the refusal.
  EXPECT_FALSE(MediaPolicy::secret(std::string(42, 'a') + "="));  // padding character
  // 43 valid characters and then a line break, which a match of less than the whole text would let
  // through.
  EXPECT_FALSE(MediaPolicy::secret(std::string(43, 'a') + "\n"));  // trailing line break
}

TEST(MediaPolicyVerification, ConfirmationPageForTheCode) {
  // 12 characters with both letter cases, digits, "_" and "-", so the accepted URL covers the
  // whole character set of a code.
  const std::string code = "abcDEF123_-x";
  const std::string good = kOrigin + "/connect?code=" + code;
  const std::optional<Url> page = MediaPolicy::verification(good, code);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->text(), good);
  EXPECT_TRUE(MediaPolicy::verification(kOrigin + "/connect/?code=" + code, code));  // path reads "/connect"

  struct Case {
    std::string text;
    std::string code;
  };
  // The rows up to the credentials keep a well-formed code and spoil the URL. The last three do
  // the reverse: the query value agrees with the code, but the code does not have the accepted
  // form, so agreement alone must not be enough.
  const Case kBad[] = {
      {good + "&x=1", code},                             // a second item
      {kOrigin + "/connect?code=" + code + "&code=" + code, code},  // the item twice
      {kOrigin + "/connect?code=abcDEF123_-y", code},    // another value
      {kOrigin + "/connect?Code=" + code, code},         // another name
      {kOrigin + "/connect?code", code},                 // no value
      {kOrigin + "/connect", code},                      // no query
      {kOrigin + "/connect/x?code=" + code, code},       // longer path
      {good + "#", code},                                // fragment
      {"https://other.example/connect?code=" + code, code},  // another host
      {"https://u:p@" + kHost + "/connect?code=" + code, code},  // credentials
      {kOrigin + "/connect?code=abcDEF123_-", "abcDEF123_-"},    // 11 characters
      {good + "y", code + "y"},                          // 13 characters
      {kOrigin + "/connect?code=abcDEF123%2Bx", "abcDEF123+x"},  // '+' is no code character
  };
  for (const Case& c : kBad) EXPECT_FALSE(MediaPolicy::verification(c.text, c.code)) << c.text;
}

TEST(MediaPolicyNumbers, TimeNumberQueueIndexRequestID) {
  struct Case {
    Json value;
    double time;
    std::optional<double> number;
    std::optional<std::int64_t> queueIndex;
    std::optional<std::int64_t> requestID;
  };
  // One row holds the answers of four functions to the same value, which shows where their ranges
  // part: 0 is a queue index but no request number, 200 the other way round, and 86401 is clamped
  // as a time but kept as a number. 2^53 is exactly representable, so the upper bound refuses it
  // and not a rounding. Infinity gives the time 0, not the maximum.
  const Case kCases[] = {
      {0, 0, 0.0, 0, std::nullopt},
      {1, 1, 1.0, 1, 1},
      {1.5, 1.5, 1.5, std::nullopt, std::nullopt},  // not whole
      {12.5, 12.5, 12.5, std::nullopt, std::nullopt},
      {199, 199, 199.0, 199, 199},
      {200, 200, 200.0, std::nullopt, 200},          // index past the queue
      {-1, 0, -1.0, std::nullopt, std::nullopt},
      {-5, 0, -5.0, std::nullopt, std::nullopt},
      {86401, 86400, 86401.0, std::nullopt, 86401},  // time clamped
      {9007199254740991, 86400, 9007199254740991.0, std::nullopt, 9007199254740991},
      {9007199254740992, 86400, 9007199254740992.0, std::nullopt, std::nullopt},  // 2^53
      {true, 0, std::nullopt, std::nullopt, std::nullopt},   // Boolean
      {false, 0, std::nullopt, std::nullopt, std::nullopt},  // Boolean
      {"12", 0, std::nullopt, std::nullopt, std::nullopt},   // digits in a text
      {nullptr, 0, std::nullopt, std::nullopt, std::nullopt},
      {Json::array({1}), 0, std::nullopt, std::nullopt, std::nullopt},
      {std::numeric_limits<double>::infinity(), 0, std::nullopt, std::nullopt, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MediaPolicy::time(&c.value), c.time) << c.value.dump();
    EXPECT_EQ(MediaPolicy::number(&c.value), c.number) << c.value.dump();
    EXPECT_EQ(MediaPolicy::queueIndex(&c.value), c.queueIndex) << c.value.dump();
    EXPECT_EQ(MediaPolicy::requestID(&c.value), c.requestID) << c.value.dump();
  }
  // A null pointer stands for an absent field. The null row above is a JSON null that is present;
  // both must give the same answers.
  EXPECT_EQ(MediaPolicy::time(nullptr), 0);
  EXPECT_EQ(MediaPolicy::number(nullptr), std::nullopt);
  EXPECT_EQ(MediaPolicy::queueIndex(nullptr), std::nullopt);
  EXPECT_EQ(MediaPolicy::requestID(nullptr), std::nullopt);
}

}  // namespace
}  // namespace harmonova
