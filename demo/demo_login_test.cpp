// The demo service's side of the device-code login gives the answers the
// program's login takes from the service: a code it can show, a poll that
// waits for the approval, one token per approved code, a session check for
// the token by header or by cookie, and the ends of codes and sessions.
#include "demo/demo_login.h"

#include <gtest/gtest.h>

#include "policy/media_policy.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using Clock = DemoLogin::Clock;

constexpr std::int64_t kWall = 1'700'000'000'000;
constexpr std::int64_t kWeek = 7LL * 24 * 3600 * 1000;

// Times are plain values passed to each call, so the tests cross ten minutes or a whole week
// without sleeping.
const Clock::time_point kStart{};

Json pollBody(const Json& started) { return Json{{"deviceCode", started["deviceCode"]}}; }

TEST(DemoLogin, AnApprovedCodeGivesOneSessionThatTheCheckKnows) {
  DemoLogin login({});
  const Json started = login.start(kStart);
  const std::string code = started["code"];
  EXPECT_TRUE(DemoLogin::isUserCode(code)) << code;
  // The MediaPolicy checks run on the served values themselves, so a change of format in DemoLogin
  // that they refuse fails here.
  EXPECT_TRUE(MediaPolicy::secret(started["deviceCode"].get<std::string>()));
  EXPECT_TRUE(MediaPolicy::verification(started["verificationUrl"].get<std::string>(), code));
  EXPECT_EQ(started["expiresIn"], 600);

  EXPECT_EQ(login.poll(pollBody(started), kStart + 1s, kWall).body, Json({{"pending", true}}));
  EXPECT_TRUE(login.waiting(code, kStart + 1s));
  EXPECT_FALSE(login.approve("ABCD-EFGH-JK", kStart + 1s));  // no such code
  EXPECT_TRUE(login.approve(code, kStart + 2s));
  // Approval alone ends the waiting; the code itself stays on file until the next poll collects
  // the token.
  EXPECT_FALSE(login.waiting(code, kStart + 2s));

  const DemoLogin::Answer granted = login.poll(pollBody(started), kStart + 3s, kWall);
  ASSERT_EQ(granted.status, 200);
  EXPECT_EQ(granted.body["pending"], false);
  const std::string token = granted.body["token"];
  EXPECT_TRUE(MediaPolicy::secret(token));
  EXPECT_EQ(MediaPolicy::accountID(field(granted.body["user"], "id")), "42");
  // 1,700,000,000,000 + 604,800,000 = 1,700,604,800,000, counted from the wall time given to the
  // poll that granted the session.
  EXPECT_EQ(granted.body["expires"], kWall + kWeek);
  // The code is used up.
  EXPECT_EQ(login.poll(pollBody(started), kStart + 4s, kWall).status, 400);

  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    std::optional<std::string> cookie;
    std::int64_t wall;
    bool authenticated;
  };
  // The order of the rows matters. The wall time of the last row equals the session's expiry, so
  // that call erases the session, and a row placed after it would find none even at kWall.
  const Case kCases[] = {
      {"bearer", "Bearer " + token, std::nullopt, kWall, true},
      {"cookie among others", std::nullopt, "theme=dark; __Host-hn_session=" + token + "; lang=ru", kWall, true},
      {"cookie alone", std::nullopt, "__Host-hn_session=" + token, kWall, true},
      {"another token", "Bearer " + std::string(43, 'x'), std::nullopt, kWall, false},
      {"no credential", std::nullopt, std::nullopt, kWall, false},
      {"token without the scheme", token, std::nullopt, kWall, false},
      {"a week later", "Bearer " + token, std::nullopt, kWall + kWeek, false},
  };
  for (const Case& c : kCases) {
    const DemoLogin::Answer answer = login.session(c.authorization, c.cookie, c.wall);
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(answer.body["authenticated"], c.authenticated) << c.what;
    // A refused answer carries neither a user nor a csrf value to compare.
    if (!c.authenticated) continue;
    EXPECT_EQ(answer.body["user"], Json({{"id", 42}, {"name", "Гость Harmonova"}})) << c.what;
    EXPECT_TRUE(MediaPolicy::secret(answer.body["csrf"].get<std::string>())) << c.what;
  }
}

TEST(DemoLogin, AUserCodeIsFourFourAndTwoCapitalsOrDigits) {
  struct Case {
    const char* code;
    bool valid;
  };
  // The rows with a misplaced hyphen keep the length at 12, so they pass the size check and fail
  // by position: in ABCDE-FGH-JK position 4 holds E, in ABCD-EFGHJ-K position 9 holds J.
  const Case kCases[] = {
      {"ABCD-EFGH-JK", true},
      {"A2C4-E6G8-J0", true},    // digits too
      {"ABCDE-FGH-JK", false},   // a group of five
      {"ABCD-EFGHJ-K", false},   // the second hyphen moved
      {"abcd-efgh-jk", false},   // small letters
      {"ABCD-EFGH-J", false},    // too short
      {"ABCD-EFGH-JK-", false},  // too long
      {"AB<D-EFGH-JK", false},   // markup
  };
  for (const Case& c : kCases) EXPECT_EQ(DemoLogin::isUserCode(c.code), c.valid) << c.code;
}

TEST(DemoLogin, CodesAreDistinctAndEndAfterTenMinutes) {
  DemoLogin login({});
  const Json first = login.start(kStart);
  const Json second = login.start(kStart);
  EXPECT_NE(first["code"], second["code"]);
  EXPECT_NE(first["deviceCode"], second["deviceCode"]);
  EXPECT_EQ(login.poll(pollBody(first), kStart + 10min - 1s, kWall).body, Json({{"pending", true}}));
  // The end is exclusive: one second earlier the code is pending, at exactly ten minutes it is
  // gone. This poll also erases the first code, so the approval below is tried on the second,
  // which is expired but still on file.
  EXPECT_EQ(login.poll(pollBody(first), kStart + 10min, kWall).status, 410);
  EXPECT_FALSE(login.approve(second["code"].get<std::string>(), kStart + 10min));
  // A number and a missing field both leave poll() without a text to look up, so they end like an
  // unknown code, whatever the time.
  EXPECT_EQ(login.poll(Json{{"deviceCode", 7}}, kStart, kWall).status, 400);
  EXPECT_EQ(login.poll(Json::object(), kStart, kWall).status, 400);
}

TEST(DemoLogin, WithoutABrowserACodeApprovesItselfAfterTheDelay) {
  DemoLogin login({.autoApprove = 3s});
  const Json started = login.start(kStart);
  // Nothing calls approve() in this test. The limit is start + 3 s inclusive: 1 ms before it the
  // code is pending, and exactly on it the poll grants a token.
  EXPECT_EQ(login.poll(pollBody(started), kStart + 3s - 1ms, kWall).body, Json({{"pending", true}}));
  const DemoLogin::Answer granted = login.poll(pollBody(started), kStart + 3s, kWall);
  EXPECT_EQ(granted.body["pending"], false);
  EXPECT_TRUE(granted.body.contains("token"));
}

}  // namespace
}  // namespace harmonova
