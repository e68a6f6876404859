/*
 * Checks the bridge's reading of messages with tables of accepted and refused inputs. Frames are
 * built directly as values, while identities and conversions start from JSON text, so the number
 * kinds are the ones the parser really yields. The rows sit on both sides of each limit, and a
 * failing row prints its input.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service_host.h"
#include "testing/fake_web_view.h"

namespace harmonova {
namespace {

using testing::FakeWebView;

// Taken from the build's settings, so the rows follow whichever service host the build uses.
const std::string kHost = build::kServiceHost;

// The text must be valid JSON within the depth limit, because the result is dereferenced
// unchecked.
Json parsed(const std::string& text) { return *parseJson(text, BridgeMessage::maximumDepth); }

TEST(BridgeMessage, OnlyTheMainFrameOfABridgePageOnTheServiceOriginIsTrusted) {
  struct Case {
    ScriptFrame frame;
    bool want;
  };
  // Builds main frames only; the subframe row below therefore uses the fake view's helper. Origin
  // and document address are given separately, so that a row can make them disagree.
  auto frame = [](std::string scheme, std::string host, std::uint16_t port, std::optional<std::string> url) {
    return ScriptFrame{true, {std::move(scheme), std::move(host), port}, std::move(url)};
  };
  const std::string app = "https://" + kHost + "/app/";
  // The refused rows made by the lambda change one part of the first row, except the opaque
  // origin, which empties both scheme and host. "/apple" shows that merely starting with "/app" is
  // not enough.
  const Case cases[] = {
      {frame("https", kHost, 0, app), true},
      {frame("https", kHost, 443, app), true},
      {frame("https", kHost, 0, "https://" + kHost + "/app/library?x=1"), true},
      {FakeWebView::frame(app, /*isMainFrame=*/false), false},   // a subframe of the service itself
      {frame("http", kHost, 0, app), false},                       // plain http origin
      {frame("HTTPS", kHost, 0, app), false},                      // schemes compare exactly
      {frame("https", "other.example", 0, app), false},            // another origin
      {frame("https", kHost + ".evil.example", 0, app), false},
      {frame("https", kHost, 8443, app), false},                   // another port
      {frame("https", kHost, 0, "https://" + kHost + "/login"), false},  // a service page outside "/app"
      {frame("https", kHost, 0, "https://" + kHost + "/apple"), false},
      {frame("https", kHost, 0, "http://" + kHost + "/app/"), false},  // the document is not https
      {frame("https", kHost, 0, std::nullopt), false},
      {frame("", "", 0, app), false},  // an opaque origin
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BridgeMessage::trustedFrame(c.frame), c.want)
        << c.frame.origin.scheme << "://" << c.frame.origin.host << ":" << c.frame.origin.port << " "
        << c.frame.requestUrl.value_or("-") << " main " << c.frame.isMainFrame;
  }
}

TEST(BridgeMessage, IdentityIsBothPartsOrNeither) {
  const char* client = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const auto none = BridgeMessage::identity(parsed(R"({"action":"pause"})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->present());
  // The request here is 2^53 - 1, the largest one accepted; 2^53 itself is among the refused ones
  // below.
  const auto both = BridgeMessage::identity(
      parsed(std::string(R"({"action":"pause","clientId":")") + client + R"(","requestId":9007199254740991})"));
  ASSERT_TRUE(both && both->present());
  EXPECT_EQ(both->client, client);
  EXPECT_EQ(both->request, 9007199254740991);
  // The form of the client id is the client intent's business, not the bridge's.
  EXPECT_TRUE(BridgeMessage::identity(parsed(R"({"clientId":"ANY","requestId":3})")));

  // The first two rows have one key only, and the rest have both with one invalid. A null counts
  // as a present key, and a Boolean is refused as a request although checkedInteger() would read
  // it as 1.
  for (const char* bad : {
           R"({"clientId":null})",
           R"({"requestId":5})",
           R"({"clientId":"c","requestId":null})",
           R"({"clientId":"c","requestId":0})",
           R"({"clientId":"c","requestId":9007199254740992})",
           R"({"clientId":"c","requestId":1.5})",
           R"({"clientId":"c","requestId":true})",
           R"({"clientId":"c","requestId":"5"})",
           R"({"clientId":7,"requestId":5})",
       }) {
    // The comparison is with no identity at all. An empty Identity would be wrong here, since it
    // stands for a message that names no sender and is still heard.
    EXPECT_EQ(BridgeMessage::identity(parsed(bad)), std::nullopt) << bad;
  }
}

TEST(BridgeMessage, CheckedConversionsReadBooleansAndNumbersAlike) {
  // The value each conversion must give for the same JSON text; nullopt means that it refuses.
  struct Case {
    const char* json;
    std::optional<bool> flag;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
  };
  // The large rows separate the two numeric conversions: 2^63 - 1 fits an int64 but no double,
  // 2^63 the reverse, and 2^64 - 1 neither. "1.0" is parsed as a floating number and still reads
  // as the integer 1.
  const Case cases[] = {
      {"true", true, 1, 1.0},
      {"false", false, 0, 0.0},
      {"0", false, 0, 0.0},
      {"1", true, 1, 1.0},
      {"1.0", true, 1, 1.0},
      {"2", std::nullopt, 2, 2.0},
      {"-3", std::nullopt, -3, -3.0},
      {"0.5", std::nullopt, std::nullopt, 0.5},
      {"9223372036854775807", std::nullopt, 9223372036854775807, std::nullopt},  // no double holds it
      {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808.0},
      {"18446744073709551615", std::nullopt, std::nullopt, std::nullopt},
      {"9007199254740993", std::nullopt, 9007199254740993, std::nullopt},  // 2^53 + 1
      {"1e300", std::nullopt, std::nullopt, 1e300},
      {"\"1\"", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json value = parsed(c.json);
    EXPECT_EQ(BridgeMessage::checkedBool(&value), c.flag) << c.json;
    EXPECT_EQ(BridgeMessage::checkedInteger(&value), c.integer) << c.json;
    EXPECT_EQ(BridgeMessage::checkedDouble(&value), c.real) << c.json;
  }
  // A null pointer stands for an absent field, unlike the "null" row above, which is a present
  // JSON value.
  EXPECT_EQ(BridgeMessage::checkedBool(nullptr), std::nullopt);
  EXPECT_EQ(BridgeMessage::checkedInteger(nullptr), std::nullopt);
  EXPECT_EQ(BridgeMessage::checkedDouble(nullptr), std::nullopt);
}

}  // namespace
}  // namespace harmonova
