// The account login over the real view's cookie store, the real HTTP sessions
// and the GLib main loop, against the test service: the session cookie the
// login stores is the one the page's requests then carry, and a rollback takes
// it out and puts back the one it replaced.
#include "login/account_login.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/curl_http_session.h"
#include "platform/linux/glib_main_loop.h"
#include "testing/linux/web_view_fixture.h"
#include "runtime/wall_clock.h"
#include "testing/accelerated_loop.h"
#include "testing/fake_url_opener.h"

namespace harmonova {
namespace {

using namespace webkit_test;
using testing::TestReply;
using testing::TestRequest;

constexpr std::int64_t kDay = 86'400'000;
const std::string kSessionCookie = "__Host-hn_session";
const std::string kToken = std::string(42, 'T') + "-";
const std::string kNewerToken = std::string(43, 'N');
const std::string kPreviousToken = std::string(43, 'P');

TestReply reply(const Json& body) { return TestReply::json(200, body.dump()); }

Json confirmedSession() {
  return Json{{"authenticated", true}, {"user", {{"id", 42}, {"name", "Аня"}}}, {"csrf", std::string(43, 'c')}};
}

class LoginIntoTheViewTest : public WebViewFixture {
 protected:
  LoginIntoTheViewTest() : sessions_(service_.route()), login_(fastLoop_, sessions_, clock_, browser_) {
    login_.completed = [this](const std::string& name, const Json& detail) {
      if (name == "account") states_.push_back(detail.value("state", ""));
    };
    service_.on("/api/desktop/start", reply({{"deviceCode", std::string(42, 'd') + "_"},
                                             {"code", "ABCD-EFGH-JK"},
                                             {"verificationUrl", app_.url("/connect?code=ABCD-EFGH-JK")},
                                             {"expiresIn", 300}}));
    grant(kToken);
    // The session check answers for the bearer token and for the cookie alike.
    service_.on("/api/session", reply(confirmedSession()));
  }

  void grant(const std::string& token) {
    service_.on("/api/desktop/poll", reply({{"pending", false},
                                            {"token", token},
                                            {"user", {{"id", 42}}},
                                            {"expires", clock_.nowMilliseconds() + 7 * kDay}}));
  }

  // The values of the session cookies in the view's store.
  std::vector<std::string> sessionValues() {
    std::vector<std::string> values;
    for (const HttpCookie& c : allCookies(*view_->cookieStore())) {
      if (c.name != kSessionCookie) continue;
      EXPECT_EQ(c.domain, kHost);
      EXPECT_EQ(c.path, "/");
      EXPECT_TRUE(c.secure && c.httpOnly);
      values.push_back(c.value);
    }
    return values;
  }

  GLibMainLoop loop_;
  // The login's 2.5 s between polls pass in a tenth of that.
  testing::AcceleratedLoop fastLoop_{loop_, 10};
  CurlHttpSessionFactory sessions_;
  SystemWallClock clock_;
  testing::FakeUrlOpener browser_;
  AccountLogin login_;
  std::vector<std::string> states_;
};

TEST_F(LoginIntoTheViewTest, TheSessionCookieReachesThePageAndARollbackTakesItOut) {
  // A session cookie an earlier sign-in left.
  bool stored = false;
  view_->cookieStore()->setCookie({.name = kSessionCookie, .value = kPreviousToken, .domain = kHost, .path = "/",
                                   .secure = true, .httpOnly = true, .sameSite = HttpCookie::SameSite::lax,
                                   .expires = clock_.nowMilliseconds() + kDay},
                                  [&] { stored = true; });
  ASSERT_TRUE(runUntil([&] { return stored; }));

  login_.start(view_->cookieStore());
  ASSERT_TRUE(runUntil([&] { return !states_.empty(); }, 30));
  EXPECT_EQ(states_, std::vector<std::string>{"ready"});
  EXPECT_EQ(sessionValues(), std::vector<std::string>{kToken});
  loadApp();
  std::optional<std::string> sent;
  for (const TestRequest& request : service_.requests())
    if (request.path == "/app/") sent = request.header("Cookie");
  EXPECT_EQ(sent, kSessionCookie + "=" + kToken);

  // The next attempt's cookie fails its check through the cookie: it goes,
  // and the one it replaced comes back.
  grant(kNewerToken);
  service_.on("/api/session", [](const TestRequest& request) {
    return request.header("Cookie") ? TestReply::json(500, "{}")
                                    : reply(confirmedSession());
  });
  login_.start(view_->cookieStore());
  ASSERT_TRUE(runUntil([&] { return states_.size() == 2; }, 30));
  EXPECT_EQ(states_[1], "error");
  EXPECT_EQ(sessionValues(), std::vector<std::string>{kToken});
}

// A failed attempt's rollback has read the store and seen its own cookie;
// before it deletes that, the page signs in itself (the service's reply sets
// the page's session). The delete leaves the page's session alone and says it
// removed nothing, so the rollback puts no old session back over it.
TEST_F(LoginIntoTheViewTest, ADeleteLeavesTheSessionThePageSetSinceTheRead) {
  std::shared_ptr<CookieStore> store = view_->cookieStore();
  const HttpCookie attempts{.name = kSessionCookie, .value = kToken, .domain = kHost, .path = "/", .secure = true,
                            .httpOnly = true, .sameSite = HttpCookie::SameSite::lax,
                            .expires = clock_.nowMilliseconds() + kDay};
  bool stored = false;
  store->setCookie(attempts, [&] { stored = true; });
  ASSERT_TRUE(runUntil([&] { return stored; }));
  ASSERT_EQ(sessionValues(), std::vector<std::string>{kToken});  // the rollback's read

  service_.on("/app/signed-in", [](const TestRequest&) {
    TestReply page = TestReply::bytes("<!doctype html><p>signed in</p>", "text/html");
    page.headers.emplace_back("Set-Cookie", kSessionCookie + "=" + kNewerToken +
                                                "; Path=/; Max-Age=3600; Secure; HttpOnly; SameSite=Lax");
    return page;
  });
  const NavigationId signedIn = view_->load(kApp + "signed-in");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", signedIn)); }));
  ASSERT_EQ(sessionValues(), std::vector<std::string>{kNewerToken});

  std::optional<bool> removed;
  store->deleteCookie(attempts, [&](bool r) { removed = r; });
  ASSERT_TRUE(runUntil([&] { return removed.has_value(); }));
  EXPECT_FALSE(*removed);
  EXPECT_EQ(sessionValues(), std::vector<std::string>{kNewerToken});
}

}  // namespace
}  // namespace harmonova
