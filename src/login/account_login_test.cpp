// The login against the local HTTPS test service, in virtual time: the polls,
// the code's deadline and the request bound move with the manual loop, the
// HTTP exchanges are real (curl, TLS, the service's replies as scripted).
#include "login/account_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/curl_http_session.h"
#include "runtime/manual_loop.h"
#include "service_host.h"
#include "testing/fake_cookie_store.h"
#include "testing/fake_http_session_factory.h"
#include "testing/fake_url_opener.h"
#include "testing/fake_wall_clock.h"
#include "testing/https_test_service.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::FakeCookieStore;
using testing::FakeUrlOpener;
using testing::FakeWallClock;
using testing::HttpsTestService;
using testing::TestReply;
using testing::TestRequest;

const std::string kHost = build::kServiceHost;
const std::string kDeviceCode = std::string(42, 'd') + "_";
const std::string kToken = std::string(42, 'T') + "-";
const std::string kOtherToken = std::string(43, 'U');
const std::string kCsrf(43, 'c');
const std::string kUserCode = "ABCD-EFGH-JK";
const std::string kConfirmationPage = "https://" + kHost + "/connect?code=" + kUserCode;

constexpr char kCreating[] = "Создаём код подключения…";
constexpr char kConfirmInBrowser[] = "Подтверди этот код в браузере. Затем вернись в Harmonova.";
constexpr char kConnected[] = "Аккаунт подключён";
constexpr char kBadCode[] = "Сервер вернул неверный код. Начни вход заново.";
constexpr char kBadCodeLifetime[] = "Сервер вернул неверный срок кода. Начни вход заново.";
constexpr char kCodeExpired[] = "Код истёк. Закрой окно и начни вход заново.";
constexpr char kNotConfirmed[] = "Сервер не подтвердил аккаунт. Начни вход заново.";
constexpr char kSessionOver[] = "Сессия уже истекла. Войди заново.";
constexpr char kNotSaved[] = "Не удалось сохранить вход. Повтори попытку.";
constexpr char kNotKept[] = "WebKit не сохранил вход. Повтори попытку.";
constexpr char kAccountNotConfirmed[] = "Не удалось подтвердить аккаунт. Войди заново.";
constexpr char kFallback[] = "Не удалось проверить вход. Проверь сеть и начни заново.";

constexpr std::int64_t kDay = 86'400'000;

Json startAnswer(Json expiresIn = 300) {
  return Json{{"deviceCode", kDeviceCode},
              {"code", kUserCode},
              {"verificationUrl", kConfirmationPage},
              {"expiresIn", std::move(expiresIn)}};
}

Json grantedAnswer(const std::string& token, std::int64_t expires) {
  return Json{{"pending", false}, {"token", token}, {"user", {{"id", 42}}}, {"expires", expires}};
}

Json confirmedSession() {
  return Json{{"authenticated", true}, {"user", {{"id", 42}, {"name", "Аня"}}}, {"csrf", kCsrf}};
}

TestReply reply(const Json& body) { return TestReply::json(200, body.dump()); }

// The session cookie as another login (or the page) had left it.
HttpCookie previousSession(std::int64_t now) {
  return HttpCookie{.name = "__Host-hn_session",
                    .value = kOtherToken,
                    .domain = kHost,
                    .path = "/",
                    .secure = true,
                    .httpOnly = true,
                    .sameSite = HttpCookie::SameSite::lax,
                    .expires = now + 3 * kDay};
}

// A reply the service's thread holds back until the test opens the gate.
// Handlers hold it by shared_ptr: a thread may still be leaving wait() when
// the test is over.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    if (!opened_) {
      opened_ = true;
      promise_.set_value();
    }
  }
  void wait() const { future_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  bool opened_ = false;
};

class AccountLoginTest : public ::testing::Test {
 protected:
  AccountLoginTest() {
    login.completed = [this](const std::string& name, const Json& detail) { events.emplace_back(name, detail); };
    service.on("/api/desktop/start", reply(startAnswer()));
    service.on("/api/desktop/poll", reply(grantedAnswer(kToken, clock.nowMilliseconds() + 7 * kDay)));
    service.on("/api/session", reply(confirmedSession()));
  }
  ~AccountLoginTest() override { gate->open(); }

  // The attempt sleeps towards its next poll: moves on to it.
  void nextPoll() {
    ASSERT_TRUE(loop.runUntil([&] { return loop.nextTimerDelay() == 2500ms; })) << "not waiting for a poll";
    loop.advanceBy(2500ms);
  }
  void waitForEvent(std::size_t count = 1) {
    ASSERT_TRUE(loop.runUntil([&] { return events.size() >= count; })) << "no event";
  }
  void waitForCode() {
    ASSERT_TRUE(loop.runUntil([&] { return !login.code().empty() || !events.empty(); })) << "no code";
  }
  // Starts an attempt and runs it to its first event, polling as often as asked.
  void runAttempt(int polls = 1) {
    login.start(store);
    waitForCode();
    for (int i = 0; i < polls && events.empty(); ++i) nextPoll();
    waitForEvent();
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const TestRequest& r : service.requests()) out.push_back(r.path);
    return out;
  }
  static std::pair<std::string, Json> error(const std::string& text) {
    return {"account", Json{{"state", "error"}, {"error", text}}};
  }
  static std::pair<std::string, Json> ready() { return {"account", Json{{"state", "ready"}}}; }
  static std::pair<std::string, Json> cancelled() { return {"account", Json{{"state", "cancelled"}}}; }
  // For the service's threads: wakes the loop, so that a runUntil() waiting
  // for what they did looks again.
  void nudge() { loop.post([] {}); }
  std::vector<FakeCookieStore::Call::Kind> storeWrites() const {
    std::vector<FakeCookieStore::Call::Kind> out;
    for (const auto& call : store->calls()) {
      if (call.kind != FakeCookieStore::Call::Kind::allCookies) out.push_back(call.kind);
    }
    return out;
  }

  ManualLoop loop;
  FakeWallClock clock;
  HttpsTestService service;
  // Opened when the test ends at the latest, so no reply is held past it.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  CurlHttpSessionFactory sessions{service.route()};
  std::shared_ptr<FakeCookieStore> store = std::make_shared<FakeCookieStore>(loop, clock);
  FakeUrlOpener browser;
  AccountLogin login{loop, sessions, clock, browser};
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(AccountLoginTest, SignsInAndHandsTheSessionToTheWebView) {
  service.onSequence("/api/desktop/poll", {reply({{"pending", true}}), reply({{"pending", true}}),
                                           reply(grantedAnswer(kToken, clock.nowMilliseconds() + 7 * kDay))});
  login.start(store);
  EXPECT_TRUE(login.presented());
  EXPECT_EQ(login.status(), kCreating);
  EXPECT_EQ(login.code(), "");
  EXPECT_FALSE(login.verificationURL());
  login.openBrowser();  // no code yet: nothing to open
  EXPECT_TRUE(browser.opened().empty());

  waitForCode();
  EXPECT_EQ(login.code(), kUserCode);
  ASSERT_TRUE(login.verificationURL());
  EXPECT_EQ(login.verificationURL()->text(), kConfirmationPage);
  EXPECT_EQ(login.status(), kConfirmInBrowser);
  EXPECT_TRUE(browser.opened().empty());  // only on the user's request
  login.openBrowser();
  EXPECT_EQ(browser.opened(), std::vector<std::string>{kConfirmationPage});

  for (int i = 0; i < 3; ++i) nextPoll();  // pending, pending, granted
  waitForEvent();
  EXPECT_EQ(loop.uptime(), 7500ms);
  EXPECT_EQ(events, (std::vector{ready()}));
  EXPECT_FALSE(login.presented());
  EXPECT_EQ(login.status(), kConnected);
  EXPECT_EQ(login.code(), kUserCode);
  EXPECT_TRUE(login.verificationURL());

  const std::vector<HttpCookie> cookies = store->contents();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0], (HttpCookie{.name = "__Host-hn_session",
                                    .value = kToken,
                                    .domain = kHost,
                                    .path = "/",
                                    .secure = true,
                                    .httpOnly = true,
                                    .sameSite = HttpCookie::SameSite::lax,
                                    .expires = clock.nowMilliseconds() + 7 * kDay}));
  // It goes to the service host alone, over https alone.
  EXPECT_EQ(store->cookieHeader("https://" + kHost + "/app/"), "__Host-hn_session=" + kToken);
  EXPECT_EQ(store->cookieHeader("http://" + kHost + "/app/"), "");
  EXPECT_EQ(store->cookieHeader("https://www." + kHost + "/app/"), "");
  EXPECT_EQ(store->cookieHeader("https://" + kHost + ".evil.example/"), "");

  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/desktop/start", "/api/desktop/poll", "/api/desktop/poll",
                                               "/api/desktop/poll", "/api/session", "/api/session"}));
  const std::vector<TestRequest> requests = service.requests();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[i].header("Cookie"), std::nullopt);
  }
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].body, Json({{"deviceCode", kDeviceCode}}).dump());
  EXPECT_EQ(requests[4].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[4].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[5].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[5].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(AccountLoginTest, TellsObserversOfEveryAssignment) {
  std::vector<std::string> seen;
  Subscription subscription = login.observe([&] {
    seen.push_back(std::string(login.presented() ? "shown " : "hidden ") + login.status());
  });
  login.start(store);
  // cancel(false) hides, then presented, code, URL and status are each set.
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden ", "shown ", "shown ", "shown ", std::string("shown ") + kCreating}));
  subscription.reset();
  login.cancel();
  EXPECT_EQ(seen.size(), 5u);
  loop.runUntilIdle();
}

TEST_F(AccountLoginTest, ASecondAttemptMakesTheFirstsLateRepliesHarmless) {
  auto pollCount = std::make_shared<std::atomic<int>>(0);
  const std::int64_t expires = clock.nowMilliseconds() + 7 * kDay;
  // The first attempt's poll is held at the service and then grants the first
  // token; the second attempt's poll grants another one at once.
  service.on("/api/desktop/poll", [this, gate = gate, pollCount, expires](const TestRequest&) {
    if (++*pollCount == 1) {
      nudge();
      gate->wait();
      return reply(grantedAnswer(kOtherToken, expires));
    }
    return reply(grantedAnswer(kToken, expires));
  });
  login.start(store);
  waitForCode();
  nextPoll();
  ASSERT_TRUE(loop.runUntil([&] { return *pollCount == 1; }));

  login.start(store);
  EXPECT_EQ(login.code(), "");
  gate->open();
  waitForCode();
  nextPoll();
  waitForEvent();
  EXPECT_EQ(events, (std::vector{ready()}));
  ASSERT_EQ(store->contents().size(), 1u);
  EXPECT_EQ(store->contents()[0].value, kToken);
  // The first token was never checked nor stored.
  for (const TestRequest& r : service.requests()) {
    EXPECT_EQ(r.header("Authorization").value_or("").find(kOtherToken), std::string::npos);
  }
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/desktop/start", "/api/desktop/poll", "/api/desktop/start",
                                               "/api/desktop/poll", "/api/session", "/api/session"}));
}

TEST_F(AccountLoginTest, AFailureAfterTheStorePutsThePreviousSessionBack) {
  TestReply tooLarge = TestReply::json(200, R"({"a":")" + std::string(131073 - 8, 'x') + R"("})");
  tooLarge.chunked = true;
  struct Case {
    const char* what;
    TestReply second;  // the answer to the session check through the cookie
    std::string text;
    bool previous;     // a session cookie was there before
  };
  const Case kCases[] = {
      {"a reply of 131073 bytes", tooLarge, "Сервис входа вернул слишком большой ответ.", true},
      {"a wrong MIME type", TestReply::bytes(confirmedSession().dump(), "text/html"),
       "Сервис входа вернул неверный ответ.", true},
      {"a redirect", TestReply::redirect(302, "https://" + kHost + "/login"),
       "Не удалось проверить вход (HTTP 302). Повтори попытку.", true},
      {"a server error", TestReply::json(500, "{}"), "Не удалось проверить вход (HTTP 500). Повтори попытку.", true},
      {"invalid JSON", TestReply::json(200, "{\"authenticated\":"), kFallback, true},
      {"another account", reply(Json{{"authenticated", true}, {"user", {{"id", 7}, {"name", "Б"}}}, {"csrf", kCsrf}}),
       kAccountNotConfirmed, true},
      {"no session before", TestReply::json(500, "{}"), "Не удалось проверить вход (HTTP 500). Повтори попытку.",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    events.clear();
    for (const HttpCookie& cookie : store->contents()) store->erase(cookie.name, cookie.domain, cookie.path);
    const HttpCookie previous = previousSession(clock.nowMilliseconds());
    if (c.previous) store->put(previous);
    TestReply second = c.second;
    service.on("/api/session", [second](const TestRequest& request) {
      return request.header("Cookie") ? second : reply(confirmedSession());
    });
    runAttempt();
    EXPECT_EQ(events, (std::vector{error(c.text)}));
    EXPECT_EQ(login.status(), c.text);
    EXPECT_TRUE(login.presented());
    EXPECT_EQ(login.code(), kUserCode);
    EXPECT_EQ(store->contents(), c.previous ? std::vector<HttpCookie>{previous} : std::vector<HttpCookie>{});
  }
}

TEST_F(AccountLoginTest, AFailureBeforeTheStoreLeavesTheStoreAlone) {
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);
  service.on("/api/session", TestReply::json(500, "{}"));
  runAttempt();
  EXPECT_EQ(events, (std::vector{error("Не удалось проверить вход (HTTP 500). Повтори попытку.")}));
  EXPECT_TRUE(store->calls().empty());
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{previous});
}

TEST_F(AccountLoginTest, TheCodeExpiresAtItsDeadlineOnly) {
  // Polls at 2.5 s and 5 s; at 5 s the deadline has come, so no third one.
  service.on("/api/desktop/start", reply(startAnswer(5)));
  service.on("/api/desktop/poll", reply({{"pending", true}}));
  store->put(previousSession(clock.nowMilliseconds()));
  runAttempt(2);
  EXPECT_EQ(loop.uptime(), 5s);
  EXPECT_EQ(events, (std::vector{error(kCodeExpired)}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/desktop/start", "/api/desktop/poll", "/api/desktop/poll"}));
  EXPECT_TRUE(store->calls().empty());

  // A poll whose sleep began before the deadline is still sent and honoured.
  events.clear();
  service.on("/api/desktop/start", reply(startAnswer(4.9)));
  service.on("/api/desktop/poll", [&, n = std::make_shared<std::atomic<int>>(0),
                                   expires = clock.nowMilliseconds() + kDay](const TestRequest&) {
    return ++*n == 2 ? reply(grantedAnswer(kToken, expires)) : reply({{"pending", true}});
  });
  runAttempt(2);
  EXPECT_EQ(events, (std::vector{ready()}));
}

TEST_F(AccountLoginTest, RefusesABadStartAnswer) {
  struct Case {
    const char* flaw;
    Json answer;
    const char* text;
  };
  Json otherHost = startAnswer();
  otherHost["verificationUrl"] = "https://evil.example/connect?code=" + kUserCode;
  Json otherCode = startAnswer();
  otherCode["code"] = "ABCD-EFGH-JX";
  Json shortDevice = startAnswer();
  shortDevice["deviceCode"] = std::string(42, 'd');
  Json noCode = startAnswer();
  noCode.erase("code");
  Json numericCode = startAnswer();
  numericCode["code"] = 123456789012;
  const Case kCases[] = {
      {"a confirmation page of another host", otherHost, kBadCode},
      {"a page for another code", otherCode, kBadCode},
      {"a device code of 42 characters", shortDevice, kBadCode},
      {"no user code", noCode, kBadCode},
      {"a user code that is a number", numericCode, kBadCode},
      {"a lifetime of 600.5 s", startAnswer(600.5), kBadCodeLifetime},
      {"a lifetime of 0", startAnswer(0), kBadCodeLifetime},
      {"a negative lifetime", startAnswer(-1), kBadCodeLifetime},
      {"a lifetime that is a Boolean", startAnswer(true), kBadCodeLifetime},
      {"a lifetime that is a text", startAnswer("300"), kBadCodeLifetime},
      {"no lifetime", Json{{"deviceCode", kDeviceCode}, {"code", kUserCode}, {"verificationUrl", kConfirmationPage}},
       kBadCodeLifetime},
  };
  for (const Case& c : kCases) {
    events.clear();
    service.on("/api/desktop/start", reply(c.answer));
    runAttempt();
    EXPECT_EQ(events, (std::vector{error(c.text)})) << c.flaw;
    EXPECT_EQ(login.code(), "") << c.flaw;  // the failure came before the code was shown
    EXPECT_TRUE(login.presented());
  }
  // 600 s is the longest lifetime accepted.
  events.clear();
  service.on("/api/desktop/start", reply(startAnswer(600)));
  login.start(store);
  waitForCode();
  EXPECT_EQ(login.code(), kUserCode);
  login.cancel(false);
  loop.runUntilIdle();
}

TEST_F(AccountLoginTest, RefusesAPollAnswerWithoutAValidGrant) {
  const std::int64_t expires = clock.nowMilliseconds() + kDay;
  auto without = [&](const char* key) {
    Json answer = grantedAnswer(kToken, expires);
    answer.erase(key);
    return answer;
  };
  auto with = [&](const char* pointer, Json value) {
    Json answer = grantedAnswer(kToken, expires);
    answer[Json::json_pointer(pointer)] = std::move(value);
    return answer;
  };
  const std::pair<const char*, Json> kBad[] = {
      {"pending as a number", Json{{"pending", 0}}},
      {"a valid grant without pending", without("pending")},
      {"a token of 42 characters", with("/token", std::string(42, 'T'))},
      {"no token", without("token")},
      {"no user", without("user")},
      {"a user that is no object", with("/user", 42)},
      {"an id as a text", with("/user/id", "42")},
      {"an id of 17 digits", with("/user/id", 1e16)},
      {"expires as a text", with("/expires", std::to_string(expires))},
      {"no expiry", without("expires")},
  };
  for (const auto& [flaw, answer] : kBad) {
    events.clear();
    service.on("/api/desktop/poll", reply(answer));
    runAttempt();
    EXPECT_EQ(events, (std::vector{error(kNotConfirmed)})) << flaw;
  }
  EXPECT_TRUE(store->calls().empty());
}

TEST_F(AccountLoginTest, JudgesTheSessionsExpiryByTheServicesClock) {
  const std::int64_t now = clock.nowMilliseconds();  // Thu, 01 Jan 2026 00:00:00 GMT
  const std::int64_t hour = 3'600'000;
  struct Case {
    const char* what;
    std::optional<std::string> date;
    std::int64_t expires;
    std::optional<std::int64_t> lifetimeSeconds;  // nothing: the session is over
  };
  const Case kCases[] = {
      {"seven days and a minute", std::nullopt, now + 604'860'000, 604'800},
      {"half a second", std::nullopt, now + 500, 1},
      {"none left", std::nullopt, now, std::nullopt},
      {"a minute too long", std::nullopt, now + 604'920'000, std::nullopt},
      // The service's clock is an hour ahead of the device's.
      {"by the Date header", "Thu, 01 Jan 2026 01:00:00 GMT", now + hour + 100'000, 100},
      {"over by the Date header", "Thu, 01 Jan 2026 01:00:00 GMT", now + hour / 2, std::nullopt},
      {"a Date in another form", "Thursday, 01-Jan-26 01:00:00 GMT", now + hour + 100'000, 3'700},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    events.clear();
    TestReply granted = reply(grantedAnswer(kToken, c.expires));
    if (c.date) granted.headers.emplace_back("Date", *c.date);
    service.on("/api/desktop/poll", granted);
    runAttempt();
    if (c.lifetimeSeconds) {
      EXPECT_EQ(events, (std::vector{ready()}));
      ASSERT_EQ(store->contents().size(), 1u);
      // The cookie lives from the device's now.
      EXPECT_EQ(store->contents()[0].expires, now + *c.lifetimeSeconds * 1000);
    } else {
      EXPECT_EQ(events, (std::vector{error(kSessionOver)}));
    }
  }
}

TEST_F(AccountLoginTest, AStoreThatLosesTheCookieFailsAfterTheRollback) {
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);
  store->loseEverySet();
  std::vector<std::size_t> callsAtStatus;
  Subscription subscription = login.observe([&] {
    if (login.status() == kNotKept) callsAtStatus.push_back(store->calls().size());
  });
  runAttempt();
  EXPECT_EQ(events, (std::vector{error(kNotKept)}));
  // The rollback read the store (and found nothing of its own) before the text came.
  EXPECT_EQ(callsAtStatus, std::vector<std::size_t>{store->calls().size()});
  EXPECT_EQ(store->calls().back().kind, FakeCookieStore::Call::Kind::allCookies);
  EXPECT_EQ(storeWrites(), std::vector{FakeCookieStore::Call::Kind::setCookie});
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{previous});
}

TEST_F(AccountLoginTest, TheRollbackTakesOutOnlyTheAttemptsOwnCookie) {
  // While the check through the cookie is on its way, the page replaces the
  // cookie (or removes it); the rollback then leaves the store as it is.
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    events.clear();
    const HttpCookie previous = previousSession(clock.nowMilliseconds());
    store->put(previous);
    auto held = std::make_shared<Gate>();
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    service.on("/api/session", [this, held, arrived](const TestRequest& request) {
      if (!request.header("Cookie")) return reply(confirmedSession());
      *arrived = true;
      nudge();
      held->wait();
      return TestReply::json(500, "{}");
    });
    login.start(store);
    waitForCode();
    nextPoll();
    ASSERT_TRUE(loop.runUntil([&] { return arrived->load(); }));
    HttpCookie pages = previous;
    pages.value = std::string(43, 'P');
    if (replace) {
      store->put(pages);
    } else {
      store->erase(previous.name, previous.domain, previous.path);
    }
    held->open();
    waitForEvent();
    EXPECT_EQ(events, (std::vector{error("Не удалось проверить вход (HTTP 500). Повтори попытку.")}));
    EXPECT_EQ(store->contents(), replace ? std::vector<HttpCookie>{pages} : std::vector<HttpCookie>{});
  }
}

TEST_F(AccountLoginTest, TheRollbackSparesTheSessionThePageSetAfterItLooked) {
  // The page signs in itself between the rollback's read of the store (which
  // still shows the attempt's cookie) and its delete.
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);
  service.on("/api/session", [](const TestRequest& request) {
    return request.header("Cookie") ? TestReply::json(500, "{}") : reply(confirmedSession());
  });
  store->holdCompletions();
  login.start(store);
  waitForCode();
  nextPoll();
  // Read, store, read back; then the check through the cookie fails and the
  // rollback reads.
  for (std::size_t calls : {1u, 2u, 3u, 4u}) {
    ASSERT_TRUE(loop.runUntil([&] { return store->calls().size() == calls && store->heldCompletions() == 1; }));
    if (calls < 4) store->releaseCompletions();
  }
  ASSERT_EQ(store->calls().back().kind, FakeCookieStore::Call::Kind::allCookies);
  HttpCookie pages = previous;
  pages.value = std::string(43, 'P');
  store->put(pages);
  store->holdCompletions(false);
  store->releaseCompletions();
  waitForEvent();
  EXPECT_EQ(events, (std::vector{error("Не удалось проверить вход (HTTP 500). Повтори попытку.")}));
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{pages});
  EXPECT_EQ(storeWrites(), (std::vector{FakeCookieStore::Call::Kind::setCookie, FakeCookieStore::Call::Kind::deleteCookie}));
}

// With the in-memory HTTP fake, whose sessions are made on the loop's thread:
// so the test sees at once whether an attempt has begun to send.
TEST(AccountLoginOrder, ANewAttemptWaitsForTheRollbackOfTheOneBefore) {
  ManualLoop loop;
  FakeWallClock clock;
  testing::FakeHttpSessionFactory sessions(loop);
  auto shared = std::make_shared<FakeCookieStore>(loop, clock);
  FakeCookieStore& store = *shared;
  FakeUrlOpener browser;
  AccountLogin login(loop, sessions, clock, browser);
  std::vector<std::pair<std::string, Json>> events;
  login.completed = [&](const std::string& name, const Json& detail) { events.emplace_back(name, detail); };
  auto json = [](const Json& body, std::int64_t status = 200) {
    return testing::FakeHttpReply{.status = status, .headers = {{"Content-Type", "application/json"}},
                                  .body = body.dump()};
  };
  const std::string origin = "https://" + kHost;
  const std::int64_t expires = clock.nowMilliseconds() + kDay;
  for (int attempt = 0; attempt < 2; ++attempt) {
    sessions.reply(origin + "/api/desktop/start", json(startAnswer()));
    sessions.reply(origin + "/api/desktop/poll", json(grantedAnswer(kToken, expires)));
  }
  sessions.reply(origin + "/api/session", json(confirmedSession()));
  sessions.reply(origin + "/api/session", json({}, 500));  // the first attempt's check through the cookie
  sessions.reply(origin + "/api/session", json(confirmedSession()));
  sessions.reply(origin + "/api/session", json(confirmedSession()));
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store.put(previous);

  // The first attempt's store calls complete one by one: read, store, read back.
  store.holdCompletions();
  login.start(shared);
  ASSERT_TRUE(loop.runUntil([&] { return !login.code().empty(); }));
  ASSERT_TRUE(loop.runUntil([&] { return loop.nextTimerDelay() == 2500ms; }));
  loop.advanceBy(2500ms);
  for (std::size_t calls : {1u, 2u, 3u}) {
    ASSERT_TRUE(loop.runUntil([&] { return store.calls().size() == calls && store.heldCompletions() == 1; }));
    store.releaseCompletions();
  }
  // The check through the cookie fails; the rollback stops at its first step, reading the store.
  ASSERT_TRUE(loop.runUntil([&] { return store.calls().size() == 4 && store.heldCompletions() == 1; }));
  EXPECT_EQ(sessions.sessionCount(), 4u);

  // Two more attempts: the first of them is given up while it waits, which
  // must not let the last one overtake the rollback.
  login.start(shared);
  loop.runUntilIdle();
  login.start(shared);
  loop.runUntilIdle();
  // The rollback goes on although its attempt was given up: it takes the
  // cookie out and puts the previous one back. Nothing is sent meanwhile.
  for (std::size_t calls : {5u, 6u}) {
    store.releaseCompletions();
    ASSERT_TRUE(loop.runUntil([&] { return store.calls().size() == calls && store.heldCompletions() == 1; }));
    EXPECT_EQ(sessions.sessionCount(), 4u);
  }
  EXPECT_EQ(store.contents(), std::vector<HttpCookie>{previous});
  store.holdCompletions(false);
  store.releaseCompletions();
  loop.runUntilIdle();
  EXPECT_EQ(sessions.sessionCount(), 5u);  // the last attempt's start, only now

  ASSERT_TRUE(loop.runUntil([&] { return !login.code().empty(); }));
  ASSERT_TRUE(loop.runUntil([&] { return loop.nextTimerDelay() == 2500ms; }));
  loop.advanceBy(2500ms);
  ASSERT_TRUE(loop.runUntil([&] { return !events.empty(); }));
  // The given-up attempts reported nothing.
  EXPECT_EQ(events, (std::vector<std::pair<std::string, Json>>{{"account", Json{{"state", "ready"}}}}));
  ASSERT_EQ(store.contents().size(), 1u);
  EXPECT_EQ(store.contents()[0].value, kToken);
}

TEST_F(AccountLoginTest, CancelHidesTheSheetAndStopsTheAttempt) {
  // Without an attempt, and without notifying.
  login.cancel(false);
  EXPECT_TRUE(events.empty());
  login.cancel();
  EXPECT_EQ(events, (std::vector{cancelled()}));

  events.clear();
  service.on("/api/desktop/poll", reply({{"pending", true}}));
  login.start(store);
  waitForCode();
  nextPoll();
  nextPoll();
  ASSERT_TRUE(loop.runUntil([&] { return loop.nextTimerDelay() == 2500ms; }));
  login.cancel();
  EXPECT_FALSE(login.presented());
  EXPECT_EQ(login.status(), kConfirmInBrowser);
  EXPECT_EQ(login.code(), kUserCode);
  loop.advanceBy(60s);
  loop.runUntilIdle();
  EXPECT_EQ(paths().size(), 3u);  // start and two polls; the sleep ended with the cancel
  EXPECT_EQ(events, (std::vector{cancelled()}));
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(AccountLoginTest, CancelAfterTheStoreRollsBackSilently) {
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  service.on("/api/session", [this, gate = gate, arrived](const TestRequest& request) {
    if (!request.header("Cookie")) return reply(confirmedSession());
    *arrived = true;
    nudge();
    gate->wait();
    return reply(confirmedSession());
  });
  login.start(store);
  waitForCode();
  nextPoll();
  ASSERT_TRUE(loop.runUntil([&] { return arrived->load(); }));
  login.cancel();
  gate->open();
  ASSERT_TRUE(loop.runUntil([&] { return store->contents() == std::vector<HttpCookie>{previous}; }));
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector{cancelled()}));
  EXPECT_EQ(login.status(), kConfirmInBrowser);
}

TEST_F(AccountLoginTest, AWebViewGoneBeforeTheStoreFails) {
  auto transient = std::make_shared<FakeCookieStore>(loop, clock);
  login.start(transient);
  transient.reset();
  waitForCode();
  nextPoll();
  waitForEvent();
  EXPECT_EQ(events, (std::vector{error(kNotSaved)}));
}

TEST_F(AccountLoginTest, TwoStartsInOneTurnRunOneAttempt) {
  login.start(store);
  login.start(store);
  waitForCode();
  nextPoll();
  waitForEvent();
  EXPECT_EQ(events, (std::vector{ready()}));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/api/desktop/start", "/api/desktop/poll", "/api/session",
                                               "/api/session"}));
}

TEST_F(AccountLoginTest, ATransportFailureShowsTheFallbackText) {
  TestReply dropped = TestReply::json(200, startAnswer().dump());
  dropped.dropAfter = 5;
  service.on("/api/desktop/start", dropped);
  runAttempt();
  EXPECT_EQ(events, (std::vector{error(kFallback)}));
}

TEST_F(AccountLoginTest, DestroyingTheLoginMidAttemptTouchesNothingOfIt) {
  auto doomed = std::make_unique<AccountLogin>(loop, sessions, clock, browser);
  doomed->completed = [this](const std::string& name, const Json& detail) { events.emplace_back(name, detail); };
  doomed->start(store);
  ASSERT_TRUE(loop.runUntil([&] { return !doomed->code().empty(); }));
  doomed.reset();  // while it sleeps towards its first poll
  loop.advanceBy(10s);
  loop.runUntilIdle();

  // Gone while its cookie is on its way into the store: the cookie stays (the
  // token had been checked), and nothing runs on the login any more.
  doomed = std::make_unique<AccountLogin>(loop, sessions, clock, browser);
  doomed->start(store);
  ASSERT_TRUE(loop.runUntil([&] { return !doomed->code().empty(); }));
  store->holdCompletions();
  loop.advanceBy(2500ms);
  ASSERT_TRUE(loop.runUntil([&] { return store->heldCompletions() == 1; }));  // reading the store
  store->releaseCompletions();
  ASSERT_TRUE(loop.runUntil([&] { return store->heldCompletions() == 1 && store->calls().size() == 2; }));
  doomed.reset();
  store->releaseCompletions();
  loop.runUntilIdle();
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(store->contents().size(), 1u);
  EXPECT_EQ(store->contents()[0].value, kToken);
  EXPECT_EQ(store->calls().size(), 2u);
}

}  // namespace
}  // namespace harmonova
