// The login's HTTP exchange over the in-memory HTTP fake, in virtual time: what
// it sends, how it judges each reply, and its 12-second bound. The same
// exchange over curl and TLS: platform/linux/login_exchange_curl_test.cpp.
#include "login/login_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/manual_loop.h"
#include "service/no_redirects.h"
#include "service_host.h"
#include "testing/fake_http_session_factory.h"
#include "testing/task_errors.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpReply;
using testing::FakeHttpRequest;

const std::string kOrigin = std::string("https://") + build::kServiceHost;
// 43 characters, the same length as the csrf token below.
const std::string kToken(43, 't');
// 42 letters and a final "-" make 43 characters. The hyphen shows that this sign is accepted,
// while the bad rows further down end in "+" or stop at 42.
const std::string kCsrf = std::string(42, 'c') + "-";

// The texts are spelled out again here, so a changed wording in the login code fails these tests.
constexpr char kWrongPath[] = "Неверный адрес входа.";
constexpr char kInvalidReply[] = "Сервис входа вернул неверный ответ.";
constexpr char kTooLarge[] = "Сервис входа вернул слишком большой ответ.";
constexpr char kNotConfirmed[] = "Не удалось подтвердить аккаунт. Войди заново.";
// Stand-ins for errors that are not a UserError and so have no text of their own.
constexpr char kParserError[] = "<parser error>";
constexpr char kTimeout[] = "<timeout>";

// A JSON object of exactly `size` bytes: {"a":"xxx...x"}.
std::string objectOfSize(std::size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }

// The Content-Type header is added even when `contentType` is empty, so the "no MIME type" row
// sends a header without a value.
FakeHttpReply typed(std::int64_t status, std::string body, std::string contentType) {
  return FakeHttpReply{.status = status, .headers = {{"Content-Type", std::move(contentType)}}, .body = std::move(body)};
}

FakeHttpReply json(std::int64_t status, std::string body) {
  return typed(status, std::move(body), "application/json");
}

// Sent without a length, as a chunked reply is.
FakeHttpReply unannounced(FakeHttpReply reply) {
  // -1 means that no length is announced, which leaves the body itself to show that it is too
  // large. The reply was taken by value, so the caller's own copy keeps its length.
  reply.announcedLength = -1;
  return reply;
}

// Holds the loop and the HTTP fake that each test drives. A test registers its replies with
// answer(), then runs an exchange to its end with run() or ask(), and may read afterwards what the
// fake recorded.
class LoginExchangeTest : public ::testing::Test {
 protected:
  // A transfer a test gave up on has ended before the fake goes.
  ~LoginExchangeTest() override { EXPECT_TRUE(loop.runUntil([&] { return sessions.transfersInFlight() == 0; })); }

  // Called before the request it serves, and once for each request a test expects: two GETs of the
  // same path are preceded by two calls.
  void answer(const std::string& path, FakeHttpReply reply) { sessions.reply(kOrigin + path, std::move(reply)); }

  // Runs `task` to its end and gives how it ended.
  template <class T>
  std::string run(Task<T> task) {
    TaskHandle<T> handle = spawn(loop, std::move(task));
    // EXPECT and not ASSERT, because ASSERT returns without a value and works only in functions
    // returning void.
    EXPECT_TRUE(loop.runUntil([&] { return handle.done(); }));
    // Success gives an empty string, a UserError its own text, and the parser and timeout errors
    // their bracketed markers, so one string comparison covers each outcome.
    return testing::failureText(handle.error());
  }

  // The empty object counts as a body, so this sends a POST, without credentials.
  std::string ask(const std::string& path = "/api/desktop/start") {
    return run(LoginExchange::request(sessions, path, Json::object(), std::nullopt, std::nullopt));
  }

  // Declared before `sessions`, which is built on it; members are destroyed in reverse order, so
  // the loop also outlives the fake.
  ManualLoop loop;
  testing::FakeHttpSessionFactory sessions{loop};
};

TEST_F(LoginExchangeTest, JudgesStatusThenTypeAndLengthThenSizeThenJson) {
  struct Case {
    const char* what;
    FakeHttpReply reply;
    std::string outcome;
  };
  // Rows that break two rules show which is judged first: status 500 with 200000 bytes gives the
  // status text, not a size error. 131073 bytes give kInvalidReply when the length is announced,
  // but kTooLarge when only the body reveals it. "[1]" parses and is refused for not being an
  // object, whereas "42" already counts as a parser error.
  const Case kCases[] = {
      {"a JSON object", json(200, R"({"a":1})"), ""},
      {"a charset parameter", typed(200, R"({"a":1})", "application/json; charset=utf-8"), ""},
      {"exactly the largest reply", unannounced(json(200, objectOfSize(131072))), ""},
      {"text/json", typed(200, R"({"a":1})", "text/json"), kInvalidReply},
      {"a JSON problem type", typed(200, R"({"a":1})", "application/problem+json"), kInvalidReply},
      {"no MIME type", typed(200, R"({"a":1})", ""), kInvalidReply},
      {"an announced length one byte too long", json(200, objectOfSize(131073)), kInvalidReply},
      {"one byte too many, no length announced", unannounced(json(200, objectOfSize(131073))), kTooLarge},
      {"gone", json(410, "{}"), "Код истёк. Начни вход заново."},
      {"too many requests", json(429, "{}"), "Слишком много проверок. Подожди минуту и начни вход заново."},
      {"not found", json(404, "{}"), "Не удалось проверить вход (HTTP 404). Повтори попытку."},
      {"a server error with a huge body", json(500, objectOfSize(200000)),
       "Не удалось проверить вход (HTTP 500). Повтори попытку."},
      {"a redirect", FakeHttpReply{.status = 302, .headers = {{"Location", "/api/session"}}},
       "Не удалось проверить вход (HTTP 302). Повтори попытку."},
      {"a JSON array", json(200, "[1]"), kInvalidReply},
      {"an empty body", json(200, ""), kParserError},
      {"invalid JSON", json(200, R"({"a":)"), kParserError},
      {"a bare number", json(200, "42"), kParserError},
  };
  for (const Case& c : kCases) {
    answer("/api/desktop/start", c.reply);
    EXPECT_EQ(ask(), c.outcome) << c.what;
  }
  // The redirect was never followed.
  for (const FakeHttpRequest& r : sessions.requests()) EXPECT_EQ(r.request.url, kOrigin + "/api/desktop/start");
}

TEST_F(LoginExchangeTest, HandsBackTheObjectAndTheResponse) {
  FakeHttpReply reply = json(200, R"({"pending":true,"n":[1,2]})");
  // Appended, so the Content-Type from json() stays and the reply still passes the type check.
  reply.headers.emplace_back("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
  answer("/api/desktop/poll", reply);
  // Spawned here and not through run(), which gives back only the error text and drops the result.
  TaskHandle<LoginExchange::Reply> handle = spawn(
      loop, LoginExchange::request(sessions, "/api/desktop/poll", Json{{"deviceCode", "d"}}, std::nullopt, std::nullopt));
  ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  const LoginExchange::Reply& result = handle.result();
  EXPECT_EQ(result.object, Json::parse(R"({"pending":true,"n":[1,2]})"));
  EXPECT_EQ(result.response.status, 200);
  // Asked for in lower case although the reply spelled it "Date": the lookup ignores case.
  EXPECT_EQ(result.response.header("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(LoginExchangeTest, RefusesEveryOtherPathBeforeSendingAnything) {
  const std::string absolute = kOrigin + "/api/session";
  // The list holds C strings, hence absolute.c_str(); `absolute` is a named variable so that its
  // characters live as long as the loop.
  for (const std::string path : {"/api/session/", "/api/session?x=1", "/api/desktop/start#", "/api/desktop",
                                 "/API/session", "api/session", absolute.c_str()}) {
    EXPECT_EQ(ask(path), kWrongPath) << path;
  }
  // No session was even created, so the path is checked ahead of any other work.
  EXPECT_EQ(sessions.sessionCount(), 0u);
  EXPECT_TRUE(sessions.requests().empty());
}

TEST_F(LoginExchangeTest, SendsJsonAndTheCredentialsOnlyAsAsked) {
  answer("/api/desktop/poll", json(200, "{}"));
  answer("/api/session", json(200, "{}"));
  answer("/api/session", json(200, "{}"));
  // The three exchanges run one after another, so requests[0] to requests[2] below follow the
  // order of these calls.
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/desktop/poll", Json{{"deviceCode", "d"}}, std::nullopt,
                                       std::nullopt)),
            "");
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/session", std::nullopt, kToken, std::nullopt)), "");
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/session", std::nullopt, std::nullopt, kToken)), "");
  const std::vector<FakeHttpRequest>& requests = sessions.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Each on a session of its own, bounded at 12 s, that follows no redirect.
  EXPECT_EQ(sessions.sessionCount(), 3u);
  for (const FakeHttpRequest& r : requests) {
    // The bound is set on the request as well as on its session, and both are checked.
    EXPECT_EQ(r.request.timeout, std::optional<Duration>(12s));
    EXPECT_EQ(r.request.maximumBodyBytes, LoginExchange::kMaximumReplyBytes);
    EXPECT_EQ(r.configuration.requestTimeout, 12s);
    EXPECT_EQ(r.configuration.resourceTimeout, 12s);
    // The cast gives null both for a delegate of another type and for no delegate at all.
    EXPECT_NE(dynamic_cast<NoRedirects*>(r.configuration.delegate.get()), nullptr);
  }

  EXPECT_EQ(requests[0].request.url, kOrigin + "/api/desktop/poll");
  EXPECT_EQ(requests[0].request.method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].request.body, R"({"deviceCode":"d"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);

  EXPECT_EQ(requests[1].request.url, kOrigin + "/api/session");
  EXPECT_EQ(requests[1].request.method, "GET");
  EXPECT_EQ(requests[1].request.body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[1].header("Cookie"), std::nullopt);

  EXPECT_EQ(requests[2].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[2].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(LoginExchangeTest, GivesUpAfterTwelveSeconds) {
  FakeHttpReply late = json(200, objectOfSize(1000));
  // Far beyond the bound, so only the timeout can end this exchange. The time is virtual and the
  // test does not really wait.
  late.delay = 60s;
  answer("/api/desktop/start", late);
  TaskHandle<LoginExchange::Reply> handle = spawn(
      loop, LoginExchange::request(sessions, "/api/desktop/start", Json::object(), std::nullopt, std::nullopt));
  // Time is advanced only once the request has gone out, so that the 12 seconds are counted from
  // there.
  ASSERT_TRUE(loop.runUntil([&] { return sessions.requests().size() == 1; }));
  // At 11.999 seconds the exchange must still be pending; the last millisecond then ends it, which
  // pins the bound from both sides.
  loop.advanceBy(12s - 1ms);
  EXPECT_FALSE(handle.done());
  loop.advanceBy(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  EXPECT_EQ(testing::failureText(handle.error()), kTimeout);
}

class VerifyTest : public LoginExchangeTest {
 protected:
  // A reply that passes each check of verify(), built anew on every call so that a test can spoil
  // its own copy. The id is the number 42, while the expected account is passed as the text "42".
  static Json confirmed() {
    return Json{{"authenticated", true}, {"user", {{"id", 42}, {"name", "Аня"}}}, {"csrf", kCsrf}};
  }
  std::string verify(const Json& reply, bool cookie = false) {
    answer("/api/session", json(200, reply.dump()));
    return run(LoginExchange::verify(sessions, kToken, "42", cookie));
  }
};

TEST_F(VerifyTest, AcceptsOnlyAConfirmedSessionOfTheExpectedAccount) {
  EXPECT_EQ(verify(confirmed()), "");
  Json longestName = confirmed();
  longestName["user"]["name"] = std::string(300, 'a');
  EXPECT_EQ(verify(longestName), "");
  Json graphemes = confirmed();  // 300 user-perceived characters, each two code points
  std::string name;
  // Each round adds a letter and a combining accent, so the name has 600 code points in 900 bytes
  // but 300 characters. A limit counted in bytes or code points would refuse it.
  for (int i = 0; i < 300; ++i) name += "e\u0301";
  graphemes["user"]["name"] = name;
  EXPECT_EQ(verify(graphemes), "");

  struct Case {
    const char* flaw;
    const char* pointer;
    Json value;
  };
  // Each row spoils one value and leaves the rest valid, so the refusal can come only from that
  // value. Types are not converted: 1 does not pass for true, nor the text "42" for the number.
  const Case kBad[] = {
      {"not authenticated", "/authenticated", false},
      {"authenticated as a text", "/authenticated", "true"},
      {"authenticated as a number", "/authenticated", 1},
      {"no user object", "/user", "42"},
      {"another account", "/user/id", 43},
      {"the id as a numeric text", "/user/id", "42"},
      {"a fractional id", "/user/id", 42.5},
      {"an empty name", "/user/name", ""},
      {"a name of 301 characters", "/user/name", std::string(301, 'a')},
      {"a name that is no text", "/user/name", 7},
      {"a csrf token of 42 characters", "/csrf", std::string(42, 'c')},
      {"a csrf token with a bad character", "/csrf", std::string(42, 'c') + "+"},
  };
  for (const Case& c : kBad) {
    Json reply = confirmed();
    // The pointer replaces the value at that place, so "/user" swaps the whole object for a text,
    // while "/user/id" leaves the name as it was.
    reply[Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(verify(reply), kNotConfirmed) << c.flaw;
  }
  // A missing member is a different case from one of the wrong type, and must end in the same
  // refusal, not in a JSON error.
  for (const char* missing : {"authenticated", "user", "csrf"}) {
    Json reply = confirmed();
    reply.erase(missing);
    EXPECT_EQ(verify(reply), kNotConfirmed) << "no " << missing;
  }
}

TEST_F(VerifyTest, SendsTheTokenAsBearerOrAsTheCookie) {
  EXPECT_EQ(verify(confirmed(), false), "");
  EXPECT_EQ(verify(confirmed(), true), "");
  const std::vector<FakeHttpRequest>& requests = sessions.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request.url, kOrigin + "/api/session");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(VerifyTest, PassesTheExchangeErrorsOn) {
  answer("/api/session", json(429, "{}"));
  // Calls run() directly, because the verify() helper of this fixture registers a reply with
  // status 200.
  EXPECT_EQ(run(LoginExchange::verify(sessions, kToken, "42", false)),
            "Слишком много проверок. Подожди минуту и начни вход заново.");
}

}  // namespace
}  // namespace harmonova
