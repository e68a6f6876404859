/*
 * Runs the login exchange against a local HTTPS service through the curl session, on a loop whose
 * clock the tests move by hand. A test registers replies by path, spawns a task and drives the
 * loop until it is done; outcome() then turns the way it ended into a string, so that success,
 * user texts and other errors fit in one table column. The tests also read back the requests the
 * service recorded, to check what was sent or that nothing was. VerifyTest adds a reply that
 * passes each check and spoils one field at a time.
 */
#include "login/login_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "base/user_error.h"
#include "platform/linux/curl_http_session.h"
#include "runtime/manual_loop.h"
#include "runtime/timeout.h"
#include "service_host.h"
#include "testing/https_test_service.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestService;
using testing::TestReply;
using testing::TestRequest;

// 43 characters, like the token below, whose last one is a hyphen: this shows that the hyphen is
// allowed, while a "+" in the same place is refused further down.
const std::string kToken(43, 't');
const std::string kCsrf = std::string(42, 'c') + "-";

// The texts are written out again because the originals sit in an unnamed namespace; a changed
// wording there must be changed here as well.
constexpr char kWrongPath[] = "Неверный адрес входа.";
constexpr char kInvalidReply[] = "Сервис входа вернул неверный ответ.";
constexpr char kTooLarge[] = "Сервис входа вернул слишком большой ответ.";
constexpr char kNotConfirmed[] = "Не удалось подтвердить аккаунт. Войди заново.";
// Stand-ins for errors that are not a UserError and so have no text of their own.
constexpr char kParserError[] = "<parser error>";
constexpr char kTimeout[] = "<timeout>";

// An empty string means the task ended without an error. Handlers are tried from the top, so the
// general std::exception one has to stay last.
std::string outcome(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const UserError& e) {
    return e.message();
  } catch (const JsonDecodingError&) {
    return kParserError;
  } catch (const TimeoutError&) {
    return kTimeout;
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
}

// A JSON object of exactly `size` bytes: {"a":"xxx...x"}.
std::string objectOfSize(std::size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }

// Each test gets a fresh loop, service and factory, so the recorded requests start out empty.
class LoginExchangeTest : public ::testing::Test {
 protected:
  // Runs `task` to its end and gives how it ended.
  template <class T>
  std::string run(Task<T> task) {
    TaskHandle<T> handle = spawn(loop, std::move(task));
    // Only an expectation, so the test goes on if the loop gives up; the outcome is read from the
    // handle either way.
    EXPECT_TRUE(loop.runUntil([&] { return handle.done(); }));
    return outcome(handle.error());
  }

  std::string ask(const std::string& path = "/api/desktop/start") {
    return run(LoginExchange::request(sessions, path, Json::object(), std::nullopt, std::nullopt));
  }

  // Members are built in this order: sessions takes its route from service, which must therefore
  // be declared before it.
  ManualLoop loop;
  HttpsTestService service;
  CurlHttpSessionFactory sessions{service.route()};
};

// Several rows break more than one rule at once, and the expected text shows which check comes
// first. The 500 row has a body over the limit and still reports its status.
TEST_F(LoginExchangeTest, JudgesStatusThenTypeAndLengthThenSizeThenJson) {
  TestReply charset = TestReply::bytes(R"({"a":1})", "application/json; charset=utf-8");
  TestReply oversizedError = TestReply::json(500, objectOfSize(200000));
  // The same 131073 bytes are sent twice. With the length announced, the head alone refuses them
  // as an invalid reply; sent in chunks without a length, they pass the head and trip the limit
  // while the body is read, which has another text.
  TestReply announcedTooLong = TestReply::json(200, objectOfSize(131073));
  TestReply unannouncedTooLong = TestReply::json(200, objectOfSize(131073));
  unannouncedTooLong.chunked = true;
  // Chunked as well, so that the largest allowed size is tested against the count of received
  // bytes and not against an announced length.
  TestReply exact = TestReply::json(200, objectOfSize(131072));
  exact.chunked = true;
  struct Case {
    const char* what;
    TestReply reply;
    std::string outcome;
  };
  const Case kCases[] = {
      {"a JSON object", TestReply::json(200, R"({"a":1})"), ""},
      {"a charset parameter", charset, ""},
      {"exactly the largest reply", exact, ""},
      {"text/json", TestReply::bytes(R"({"a":1})", "text/json"), kInvalidReply},
      {"a JSON problem type", TestReply::bytes(R"({"a":1})", "application/problem+json"), kInvalidReply},
      {"no MIME type", TestReply::bytes(R"({"a":1})", ""), kInvalidReply},
      {"an announced length one byte too long", announcedTooLong, kInvalidReply},
      {"one byte too many, no length announced", unannouncedTooLong, kTooLarge},
      {"gone", TestReply::json(410, "{}"), "Код истёк. Начни вход заново."},
      {"too many requests", TestReply::json(429, "{}"), "Слишком много проверок. Подожди минуту и начни вход заново."},
      {"not found", TestReply::json(404, "{}"), "Не удалось проверить вход (HTTP 404). Повтори попытку."},
      {"a server error with a huge body", oversizedError, "Не удалось проверить вход (HTTP 500). Повтори попытку."},
      {"a redirect", TestReply::redirect(302, "/api/session"), "Не удалось проверить вход (HTTP 302). Повтори попытку."},
      {"a JSON array", TestReply::json(200, "[1]"), kInvalidReply},
      {"an empty body", TestReply::json(200, ""), kParserError},
      {"invalid JSON", TestReply::json(200, R"({"a":)"), kParserError},
      {"a bare number", TestReply::json(200, "42"), kParserError},
  };
  for (const Case& c : kCases) {
    // All rows use one path, so a later registration has to replace the earlier one.
    service.on("/api/desktop/start", c.reply);
    EXPECT_EQ(ask(), c.outcome) << c.what;
  }
  // The redirect was never followed.
  std::size_t sessionRequests = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (const TestRequest& r : service.requests()) sessionRequests += r.path == "/api/session";
  EXPECT_EQ(sessionRequests, 0u);
}

TEST_F(LoginExchangeTest, HandsBackTheObjectAndTheResponse) {
  TestReply reply = TestReply::json(200, R"({"pending":true,"n":[1,2]})");
  reply.headers.emplace_back("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
  service.on("/api/desktop/poll", reply);
  // Spawned by hand because run() gives back only the outcome and drops the result.
  TaskHandle<LoginExchange::Reply> handle = spawn(
      loop, LoginExchange::request(sessions, "/api/desktop/poll", Json{{"deviceCode", "d"}}, std::nullopt, std::nullopt));
  ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  const LoginExchange::Reply& result = handle.result();
  EXPECT_EQ(result.object, Json::parse(R"({"pending":true,"n":[1,2]})"));
  EXPECT_EQ(result.response.status, 200);
  // Sent as "Date" and asked for as "date": header names are looked up without regard to case.
  EXPECT_EQ(result.response.header("date"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(LoginExchangeTest, RefusesEveryOtherPathBeforeSendingAnything) {
  // Even a full URL on the service's own host is refused, since only the bare paths match.
  const std::string absolute = std::string("https://") + build::kServiceHost + "/api/session";
  // The list mixes literals with a std::string; c_str() gives its elements one type, and each is
  // then copied into a string.
  for (const std::string path : {"/api/session/", "/api/session?x=1", "/api/desktop/start#", "/api/desktop",
                                 "/API/session", "api/session", absolute.c_str()}) {
    EXPECT_EQ(ask(path), kWrongPath) << path;
  }
  // The text alone would not show that the check comes before the transfer; the empty record does.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(LoginExchangeTest, SendsJsonAndTheCredentialsOnlyAsAsked) {
  service.on("/api/desktop/poll", TestReply::json(200, "{}"));
  // An empty object is enough here: request() asks only for a JSON object, and the field checks
  // belong to verify().
  service.on("/api/session", TestReply::json(200, "{}"));
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/desktop/poll", Json{{"deviceCode", "d"}}, std::nullopt,
                                       std::nullopt)),
            "");
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/session", std::nullopt, kToken, std::nullopt)), "");
  EXPECT_EQ(run(LoginExchange::request(sessions, "/api/session", std::nullopt, std::nullopt, kToken)), "");
  // Each run() finishes before the next begins, so the indexes below follow the order of the
  // calls.
  const std::vector<TestRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);

  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"deviceCode":"d"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);

  // Without a body the method stays GET, and no Content-Type is sent for a body that isn't there.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[1].header("Cookie"), std::nullopt);

  EXPECT_EQ(requests[2].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[2].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(LoginExchangeTest, GivesUpAfterTwelveSeconds) {
  TestReply stalled = TestReply::json(200, objectOfSize(1000));
  // The reply stops partway, so the transfer cannot finish by itself and the time bound has to end
  // it.
  stalled.stallAfter = 10;
  // The service's thread posts to the loop so that runUntil() looks again.
  service.on("/api/desktop/start", [this, stalled](const TestRequest&) {
    loop.post([] {});
    return stalled;
  });
  TaskHandle<LoginExchange::Reply> handle = spawn(
      loop, LoginExchange::request(sessions, "/api/desktop/start", Json::object(), std::nullopt, std::nullopt));
  // Waits until the request has reached the service, so that the clock moves only while a transfer
  // is really under way.
  ASSERT_TRUE(loop.runUntil([&] { return service.requests().size() == 1; }));
  // Stops at 11.999 seconds, where the task must still be waiting; the last millisecond below
  // reaches the bound exactly.
  loop.advanceBy(12s - 1ms);
  EXPECT_FALSE(handle.done());
  loop.advanceBy(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  // Expects TimeoutError itself, which shows that the bound is passed on and not turned into a
  // user text.
  EXPECT_EQ(outcome(handle.error()), kTimeout);
}

// Shares one accepted reply among its tests, each of which changes a copy.
class VerifyTest : public LoginExchangeTest {
 protected:
  // The id is a JSON number, while the expected account is the text "42"; verify() compares them
  // after accountID() has converted the number.
  static Json confirmed() {
    return Json{{"authenticated", true}, {"user", {{"id", 42}, {"name", "Аня"}}}, {"csrf", kCsrf}};
  }
  // The expected account and the token are fixed, so only the reply and the way the token is sent
  // vary.
  std::string verify(const Json& reply, bool cookie = false) {
    service.on("/api/session", TestReply::json(200, reply.dump()));
    return run(LoginExchange::verify(sessions, kToken, "42", cookie));
  }
};

TEST_F(VerifyTest, AcceptsOnlyAConfirmedSessionOfTheExpectedAccount) {
  EXPECT_EQ(verify(confirmed()), "");
  Json longestName = confirmed();
  // Exactly at the limit; the bad rows below go one character over it.
  longestName["user"]["name"] = std::string(300, 'a');
  EXPECT_EQ(verify(longestName), "");
  Json graphemes = confirmed();  // 300 user-perceived characters, each two code points
  std::string name;
  // An "e" and a combining accent make one grapheme, so the name has 300 characters but 600 code
  // points. Counting code points would refuse it.
  for (int i = 0; i < 300; ++i) name += "e\u0301";
  graphemes["user"]["name"] = name;
  EXPECT_EQ(verify(graphemes), "");

  struct Case {
    const char* flaw;
    const char* pointer;
    Json value;
  };
  // Each row replaces one value of an otherwise good reply, so a refusal can come only from that
  // value. "/user/id" reaches into the nested object, while "/user" replaces it whole.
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
    reply[Json::json_pointer(c.pointer)] = c.value;
    // Every flaw ends in the same text, so the label is what tells a failing row apart.
    EXPECT_EQ(verify(reply), kNotConfirmed) << c.flaw;
  }
  // A missing field is a separate case from a wrong one: the lookup finds nothing to convert.
  for (const char* missing : {"authenticated", "user", "csrf"}) {
    Json reply = confirmed();
    reply.erase(missing);
    EXPECT_EQ(verify(reply), kNotConfirmed) << "no " << missing;
  }
}

TEST_F(VerifyTest, SendsTheTokenAsBearerOrAsTheCookie) {
  EXPECT_EQ(verify(confirmed(), false), "");
  EXPECT_EQ(verify(confirmed(), true), "");
  const std::vector<TestRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The first request was made with cookie false and the second with true; in each, the other
  // header must be absent.
  EXPECT_EQ(requests[0].path, "/api/session");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].header("Cookie"), "__Host-hn_session=" + kToken);
}

TEST_F(VerifyTest, PassesTheExchangeErrorsOn) {
  // The status is judged before any field, so verify() must let this text through instead of its
  // own "not confirmed" one.
  service.on("/api/session", TestReply::json(429, "{}"));
  EXPECT_EQ(run(LoginExchange::verify(sessions, kToken, "42", false)),
            "Слишком много проверок. Подожди минуту и начни вход заново.");
}

}  // namespace
}  // namespace harmonova
