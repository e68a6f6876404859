// The login in virtual time over the in-memory HTTP fake and cookie store: the
// polls, the code's deadline and the request bound move with the manual loop,
// and every reply is scripted for its request, in the order the login sends
// them (one it did not expect to send fails the test).
#include "login/account_login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/manual_loop.h"
#include "service_host.h"
#include "testing/fake_cookie_store.h"
#include "testing/fake_http_session_factory.h"
#include "testing/fake_url_opener.h"
#include "testing/fake_wall_clock.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::FakeCookieStore;
using testing::FakeHttpReply;
using testing::FakeHttpRequest;
using testing::FakeUrlOpener;
using testing::FakeWallClock;

const std::string kHost = build::kServiceHost;
const std::string kOrigin = "https://" + kHost;
const std::string kDeviceCode = std::string(42, 'd') + "_";
const std::string kToken = std::string(42, 'T') + "-";
const std::string kOtherToken = std::string(43, 'U');
const std::string kCsrf(43, 'c');
const std::string kUserCode = "ABCD-EFGH-JK";
const std::string kConfirmationPage = kOrigin + "/connect?code=" + kUserCode;

constexpr char kStart[] = "/api/desktop/start";
constexpr char kPoll[] = "/api/desktop/poll";
constexpr char kSession[] = "/api/session";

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
constexpr char kServerError[] = "Не удалось проверить вход (HTTP 500). Повтори попытку.";

// In milliseconds, 24 * 60 * 60 * 1000, the unit of the wall clock and of the cookies' expiry.
constexpr std::int64_t kDay = 86'400'000;

// The lifetime is in seconds and typed Json rather than a number, so that cases can also pass 4.9,
// true or "300" in its place.
Json startAnswer(Json expiresIn = 300) {
  return Json{{"deviceCode", kDeviceCode},
              {"code", kUserCode},
              {"verificationUrl", kConfirmationPage},
              {"expiresIn", std::move(expiresIn)}};
}

// `expires` is a point in time in milliseconds, not a duration. The user id 42 has to equal the
// one in confirmedSession(), or the login ends with kAccountNotConfirmed.
Json grantedAnswer(const std::string& token, std::int64_t expires) {
  return Json{{"pending", false}, {"token", token}, {"user", {{"id", 42}}}, {"expires", expires}};
}

// Answers both session checks, the one by token and the one by cookie. Its user id matches the
// grant's.
Json confirmedSession() {
  return Json{{"authenticated", true}, {"user", {{"id", 42}, {"name", "Аня"}}}, {"csrf", kCsrf}};
}

FakeHttpReply json(std::int64_t status, std::string body) {
  return FakeHttpReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

FakeHttpReply reply(const Json& body) { return json(200, body.dump()); }

// The session cookie as another login (or the page) had left it.
HttpCookie previousSession(std::int64_t now) {
  // Name, domain and path are those of the login's own cookie, so storing the new one replaces
  // this one. Value and expiry (3 days against the usual 7) differ, so comparing whole cookies
  // shows whether exactly this one came back.
  return HttpCookie{.name = "__Host-hn_session",
                    .value = kOtherToken,
                    .domain = kHost,
                    .path = "/",
                    .secure = true,
                    .httpOnly = true,
                    .sameSite = HttpCookie::SameSite::lax,
                    .expires = now + 3 * kDay};
}

class AccountLoginTest : public ::testing::Test {
 protected:
  AccountLoginTest() {
    login.completed = [this](const std::string& name, const Json& detail) { events.emplace_back(name, detail); };
  }
  // A transfer still waiting for its reply ends with the attempt.
  ~AccountLoginTest() override {
    login.cancel(false);
    EXPECT_TRUE(loop.runUntil([&] { return sessions.transfersInFlight() == 0; }));
  }

  // Scripts the next reply to a request for `path`.
  void answer(const std::string& path, FakeHttpReply r) { sessions.reply(kOrigin + path, std::move(r)); }
  FakeHttpReply granted(const std::string& token = kToken) {
    return reply(grantedAnswer(token, clock.nowMilliseconds() + 7 * kDay));
  }
  // The replies of an attempt that signs in with kToken: the start, `pending`
  // polls still pending, the grant, and both session checks.
  void answerSignIn(int pending = 0) {
    answer(kStart, reply(startAnswer()));
    for (int i = 0; i < pending; ++i) answer(kPoll, reply({{"pending", true}}));
    answer(kPoll, granted());
    answer(kSession, reply(confirmedSession()));
    answer(kSession, reply(confirmedSession()));
  }
  // The replies of an attempt up to its grant, the first session check
  // included; `check` answers the second, through the cookie.
  void answerUpToTheCheckThroughTheCookie(FakeHttpReply check) {
    answer(kStart, reply(startAnswer()));
    answer(kPoll, granted());
    answer(kSession, reply(confirmedSession()));
    answer(kSession, std::move(check));
  }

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
  void waitForRequests(std::size_t count) {
    ASSERT_TRUE(loop.runUntil([&] { return sessions.requests().size() == count; })) << "not sent";
  }
  // Runs the attempt begun last to its first event, polling as often as asked.
  void finishAttempt(int polls = 1) {
    waitForCode();
    for (int i = 0; i < polls && events.empty(); ++i) nextPoll();
    waitForEvent();
  }
  void runAttempt(int polls = 1) {
    login.start(store);
    finishAttempt(polls);
  }
  // The only event is "ready", and the store holds one cookie: kToken's.
  void expectSignedIn() {
    EXPECT_EQ(events, (std::vector{ready()}));
    ASSERT_EQ(store->contents().size(), 1u);
    EXPECT_EQ(store->contents()[0].value, kToken);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const FakeHttpRequest& r : sessions.requests()) out.push_back(r.request.url.substr(kOrigin.size()));
    return out;
  }
  static std::pair<std::string, Json> error(const std::string& text) {
    return {"account", Json{{"state", "error"}, {"error", text}}};
  }
  static std::pair<std::string, Json> ready() { return {"account", Json{{"state", "ready"}}}; }
  static std::pair<std::string, Json> cancelled() { return {"account", Json{{"state", "cancelled"}}}; }
  std::vector<FakeCookieStore::Call::Kind> storeWrites() const {
    std::vector<FakeCookieStore::Call::Kind> out;
    for (const auto& call : store->calls()) {
      if (call.kind != FakeCookieStore::Call::Kind::allCookies) out.push_back(call.kind);
    }
    return out;
  }
  // Runs the loop until the store has been called `calls` times, the last
  // call's completion held back.
  void waitForStoreCall(std::size_t calls) {
    ASSERT_TRUE(loop.runUntil([&] { return store->calls().size() == calls && store->heldCompletions() == 1; }))
        << "no store call " << calls;
  }

  // With the store's completions held: the attempt's read, store and read back
  // complete one by one, and the store's fourth call is held.
  void releaseReadStoreAndReadBack() {
    for (std::size_t calls : {1u, 2u, 3u}) {
      waitForStoreCall(calls);
      store->releaseCompletions();
    }
    waitForStoreCall(4);
  }

  ManualLoop loop;
  FakeWallClock clock;
  testing::FakeHttpSessionFactory sessions{loop};
  std::shared_ptr<FakeCookieStore> store = std::make_shared<FakeCookieStore>(loop, clock);
  FakeUrlOpener browser;
  AccountLogin login{loop, sessions, clock, browser};
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(AccountLoginTest, SignsInAndHandsTheSessionToTheWebView) {
  answerSignIn(2);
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

  EXPECT_EQ(paths(), (std::vector<std::string>{kStart, kPoll, kPoll, kPoll, kSession, kSession}));
  const std::vector<FakeHttpRequest>& requests = sessions.requests();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].request.method, "POST");
    EXPECT_EQ(requests[i].header("Authorization"), std::nullopt);
    EXPECT_EQ(requests[i].header("Cookie"), std::nullopt);
  }
  EXPECT_EQ(requests[0].request.body, "{}");
  EXPECT_EQ(requests[1].request.body, Json({{"deviceCode", kDeviceCode}}).dump());
  EXPECT_EQ(requests[4].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[4].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[5].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[5].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(AccountLoginTest, TellsObserversOfEveryAssignment) {
  std::vector<std::string> seen;
  Subscription subscription = login.observe([&] {
    // Read inside the assignment, so each entry shows the state right after one field was set and
    // before the next one is.
    seen.push_back(std::string(login.presented() ? "shown " : "hidden ") + login.status());
  });
  login.start(store);
  // cancel(false) hides, then presented, code, URL and status are each set.
  EXPECT_EQ(seen, (std::vector<std::string>{"hidden ", "shown ", "shown ", "shown ", std::string("shown ") + kCreating}));
  // Ends the observation: the cancel() below also assigns presented(), and the count staying at 5
  // shows that the callback is gone.
  subscription.reset();
  login.cancel();
  EXPECT_EQ(seen.size(), 5u);
  loop.runUntilIdle();
}

TEST_F(AccountLoginTest, ASecondAttemptMakesTheFirstsLateRepliesHarmless) {
  const std::int64_t expires = clock.nowMilliseconds() + 7 * kDay;
  // The first attempt's poll is answered late, with the first token; the
  // second attempt's poll grants another one at once.
  FakeHttpReply late = reply(grantedAnswer(kOtherToken, expires));
  late.delay = 10s;
  answer(kStart, reply(startAnswer()));
  answer(kPoll, late);
  answerSignIn();
  login.start(store);
  waitForCode();
  nextPoll();
  waitForRequests(2);

  login.start(store);
  EXPECT_EQ(login.code(), "");
  finishAttempt();
  expectSignedIn();
  // The first token was never checked nor stored.
  for (const FakeHttpRequest& r : sessions.requests()) {
    EXPECT_EQ(r.header("Authorization").value_or("").find(kOtherToken), std::string::npos);
  }
  EXPECT_EQ(paths(), (std::vector<std::string>{kStart, kPoll, kStart, kPoll, kSession, kSession}));
}

TEST_F(AccountLoginTest, AFailureAfterTheStorePutsThePreviousSessionBack) {
  FakeHttpReply tooLarge = json(200, R"({"a":")" + std::string(131073 - 8, 'x') + R"("})");
  tooLarge.announcedLength = -1;
  struct Case {
    const char* what;
    FakeHttpReply second;  // the answer to the session check through the cookie
    std::string text;
    bool previous;  // a session cookie was there before
  };
  const Case kCases[] = {
      {"a reply of 131073 bytes", tooLarge, "Сервис входа вернул слишком большой ответ.", true},
      {"a wrong MIME type",
       FakeHttpReply{.headers = {{"Content-Type", "text/html"}}, .body = confirmedSession().dump()},
       "Сервис входа вернул неверный ответ.", true},
      {"a redirect", FakeHttpReply{.status = 302, .headers = {{"Location", kOrigin + "/login"}}},
       "Не удалось проверить вход (HTTP 302). Повтори попытку.", true},
      {"a server error", json(500, "{}"), kServerError, true},
      {"invalid JSON", json(200, "{\"authenticated\":"), kFallback, true},
      {"another account", reply(Json{{"authenticated", true}, {"user", {{"id", 7}, {"name", "Б"}}}, {"csrf", kCsrf}}),
       kAccountNotConfirmed, true},
      {"no session before", json(500, "{}"), kServerError, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    events.clear();
    for (const HttpCookie& cookie : store->contents()) store->erase(cookie.name, cookie.domain, cookie.path);
    const HttpCookie previous = previousSession(clock.nowMilliseconds());
    if (c.previous) store->put(previous);
    answerUpToTheCheckThroughTheCookie(c.second);
    runAttempt();
    EXPECT_EQ(sessions.requests().back().header("Cookie"), "__Host-hn_session=" + kToken);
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
  answer(kStart, reply(startAnswer()));
  answer(kPoll, granted());
  answer(kSession, json(500, "{}"));
  runAttempt();
  EXPECT_EQ(events, (std::vector{error(kServerError)}));
  EXPECT_TRUE(store->calls().empty());
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{previous});
}

TEST_F(AccountLoginTest, TheCodeExpiresAtItsDeadlineOnly) {
  // Polls at 2.5 s and 5 s; at 5 s the deadline has come, so no third one.
  answer(kStart, reply(startAnswer(5)));
  answer(kPoll, reply({{"pending", true}}));
  answer(kPoll, reply({{"pending", true}}));
  store->put(previousSession(clock.nowMilliseconds()));
  runAttempt(2);
  EXPECT_EQ(loop.uptime(), 5s);
  EXPECT_EQ(events, (std::vector{error(kCodeExpired)}));
  EXPECT_EQ(paths(), (std::vector<std::string>{kStart, kPoll, kPoll}));
  EXPECT_TRUE(store->calls().empty());

  // A poll whose sleep began before the deadline is still sent and honoured.
  events.clear();
  answer(kStart, reply(startAnswer(4.9)));
  answer(kPoll, reply({{"pending", true}}));
  answer(kPoll, reply(grantedAnswer(kToken, clock.nowMilliseconds() + kDay)));
  answer(kSession, reply(confirmedSession()));
  answer(kSession, reply(confirmedSession()));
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
    answer(kStart, reply(c.answer));
    runAttempt();
    EXPECT_EQ(events, (std::vector{error(c.text)})) << c.flaw;
    EXPECT_EQ(login.code(), "") << c.flaw;  // the failure came before the code was shown
    EXPECT_TRUE(login.presented());
  }
  // 600 s is the longest lifetime accepted.
  events.clear();
  answer(kStart, reply(startAnswer(600)));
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
  for (const auto& [flaw, poll] : kBad) {
    events.clear();
    answer(kStart, reply(startAnswer()));
    answer(kPoll, reply(poll));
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
      {"a Date with the wrong weekday", "Fri, 01 Jan 2026 01:00:00 GMT", now + hour + 100'000, 3'700},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    events.clear();
    FakeHttpReply poll = reply(grantedAnswer(kToken, c.expires));
    if (c.date) poll.headers.emplace_back("Date", *c.date);
    answer(kStart, reply(startAnswer()));
    answer(kPoll, poll);
    if (c.lifetimeSeconds) {
      answer(kSession, reply(confirmedSession()));
      answer(kSession, reply(confirmedSession()));
    }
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
  answer(kStart, reply(startAnswer()));
  answer(kPoll, granted());
  answer(kSession, reply(confirmedSession()));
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
    FakeHttpReply failing = json(500, "{}");
    failing.delay = 1s;
    answerUpToTheCheckThroughTheCookie(failing);
    const std::size_t sent = sessions.requests().size();
    login.start(store);
    waitForCode();
    nextPoll();
    waitForRequests(sent + 4);
    HttpCookie pages = previous;
    pages.value = std::string(43, 'P');
    if (replace) {
      store->put(pages);
    } else {
      store->erase(previous.name, previous.domain, previous.path);
    }
    loop.advanceBy(1s);
    waitForEvent();
    EXPECT_EQ(events, (std::vector{error(kServerError)}));
    EXPECT_EQ(store->contents(), replace ? std::vector<HttpCookie>{pages} : std::vector<HttpCookie>{});
  }
}

TEST_F(AccountLoginTest, TheRollbackSparesTheSessionThePageSetAfterItLooked) {
  // The page signs in itself between the rollback's read of the store (which
  // still shows the attempt's cookie) and its delete.
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);
  answerUpToTheCheckThroughTheCookie(json(500, "{}"));
  store->holdCompletions();
  login.start(store);
  waitForCode();
  nextPoll();
  // Read, store, read back; then the check through the cookie fails and the
  // rollback reads.
  releaseReadStoreAndReadBack();
  ASSERT_EQ(store->calls().back().kind, FakeCookieStore::Call::Kind::allCookies);
  HttpCookie pages = previous;
  pages.value = std::string(43, 'P');
  store->put(pages);
  store->holdCompletions(false);
  store->releaseCompletions();
  waitForEvent();
  EXPECT_EQ(events, (std::vector{error(kServerError)}));
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{pages});
  EXPECT_EQ(storeWrites(),
            (std::vector{FakeCookieStore::Call::Kind::setCookie, FakeCookieStore::Call::Kind::deleteCookie}));
}

TEST_F(AccountLoginTest, ANewAttemptWaitsForTheRollbackOfTheOneBefore) {
  const std::int64_t expires = clock.nowMilliseconds() + kDay;
  for (int attempt = 0; attempt < 2; ++attempt) {
    answer(kStart, reply(startAnswer()));
    answer(kPoll, reply(grantedAnswer(kToken, expires)));
  }
  answer(kSession, reply(confirmedSession()));
  answer(kSession, json(500, "{}"));  // the first attempt's check through the cookie
  answer(kSession, reply(confirmedSession()));
  answer(kSession, reply(confirmedSession()));
  const HttpCookie previous = previousSession(clock.nowMilliseconds());
  store->put(previous);

  // The first attempt's store calls complete one by one: read, store, read
  // back. The check through the cookie fails; the rollback stops at its first
  // step, reading the store.
  store->holdCompletions();
  login.start(store);
  waitForCode();
  nextPoll();
  releaseReadStoreAndReadBack();
  EXPECT_EQ(sessions.sessionCount(), 4u);

  // Two more attempts: the first of them is given up while it waits, which
  // must not let the last one overtake the rollback.
  login.start(store);
  loop.runUntilIdle();
  login.start(store);
  loop.runUntilIdle();
  // The rollback goes on although its attempt was given up: it takes the
  // cookie out and puts the previous one back. Nothing is sent meanwhile.
  for (std::size_t calls : {5u, 6u}) {
    store->releaseCompletions();
    waitForStoreCall(calls);
    EXPECT_EQ(sessions.sessionCount(), 4u);
  }
  EXPECT_EQ(store->contents(), std::vector<HttpCookie>{previous});
  store->holdCompletions(false);
  store->releaseCompletions();
  loop.runUntilIdle();
  EXPECT_EQ(sessions.sessionCount(), 5u);  // the last attempt's start, only now

  finishAttempt();
  expectSignedIn();  // the given-up attempts reported nothing
}

TEST_F(AccountLoginTest, CancelHidesTheSheetAndStopsTheAttempt) {
  // Without an attempt, and without notifying.
  login.cancel(false);
  EXPECT_TRUE(events.empty());
  login.cancel();
  EXPECT_EQ(events, (std::vector{cancelled()}));

  events.clear();
  answer(kStart, reply(startAnswer()));
  answer(kPoll, reply({{"pending", true}}));
  answer(kPoll, reply({{"pending", true}}));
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
  FakeHttpReply confirmedLate = reply(confirmedSession());
  confirmedLate.delay = 1s;
  answerUpToTheCheckThroughTheCookie(confirmedLate);
  login.start(store);
  waitForCode();
  nextPoll();
  waitForRequests(4);
  login.cancel();
  loop.advanceBy(1s);
  ASSERT_TRUE(loop.runUntil([&] { return store->contents() == std::vector<HttpCookie>{previous}; }));
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector{cancelled()}));
  EXPECT_EQ(login.status(), kConfirmInBrowser);
}

TEST_F(AccountLoginTest, AWebViewGoneBeforeTheStoreFails) {
  answer(kStart, reply(startAnswer()));
  answer(kPoll, granted());
  answer(kSession, reply(confirmedSession()));
  auto transient = std::make_shared<FakeCookieStore>(loop, clock);
  login.start(transient);
  transient.reset();
  finishAttempt();
  EXPECT_EQ(events, (std::vector{error(kNotSaved)}));
}

TEST_F(AccountLoginTest, TwoStartsInOneTurnRunOneAttempt) {
  answerSignIn();
  login.start(store);
  runAttempt();
  expectSignedIn();
  EXPECT_EQ(paths(), (std::vector<std::string>{kStart, kPoll, kSession, kSession}));
}

TEST_F(AccountLoginTest, ATransportFailureShowsTheFallbackText) {
  // The head has come; the connection drops in the body.
  FakeHttpReply dropped = reply(startAnswer());
  dropped.error = HttpError::Kind::transport;
  dropped.failAfterHead = true;
  answer(kStart, dropped);
  runAttempt();
  EXPECT_EQ(events, (std::vector{error(kFallback)}));
}

TEST_F(AccountLoginTest, DestroyingTheLoginMidAttemptTouchesNothingOfIt) {
  answer(kStart, reply(startAnswer()));
  answer(kStart, reply(startAnswer()));
  answer(kPoll, granted());
  answer(kSession, reply(confirmedSession()));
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
  waitForStoreCall(1);  // reading the store
  store->releaseCompletions();
  waitForStoreCall(2);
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
