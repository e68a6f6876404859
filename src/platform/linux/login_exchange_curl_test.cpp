// The login's HTTP exchange over real curl and TLS against the local HTTPS test
// service: what reaches the service, a body bounded while it is read, a
// redirect that is not followed and the 12-second bound. How the exchange
// judges each reply: login/login_exchange_test.cpp, on the in-memory fake.
#include "login/login_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/curl_http_session.h"
#include "runtime/manual_loop.h"
#include "testing/https_test_service.h"
#include "testing/task_errors.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestService;
using testing::TestReply;
using testing::TestRequest;

const std::string kToken(43, 't');

// A JSON object of exactly `size` bytes: {"a":"xxx...x"}.
std::string objectOfSize(std::size_t size) { return R"({"a":")" + std::string(size - 8, 'x') + R"("})"; }

// Gives each test its own loop, HTTPS service and curl sessions, so requests and replies set up by
// one test don't reach another.
class LoginExchangeOverCurl : public ::testing::Test {
 protected:
  // Spawns the task on the loop and runs the loop until it is done. The handle comes back whether
  // the task failed or not, so the caller can look at error() before it touches result().
  template <class T>
  TaskHandle<T> finish(Task<T> task) {
    TaskHandle<T> handle = spawn(loop, std::move(task));
    EXPECT_TRUE(loop.runUntil([&] { return handle.done(); }));
    return handle;
  }
  // Makes one start request and keeps only how it failed; "" means that the reply was accepted.
  std::string ask() {
    return testing::failureText(
        finish(LoginExchange::request(sessions, "/api/desktop/start", Json::object(), std::nullopt, std::nullopt))
            .error());
  }

  // Members are destroyed in reverse order, so the service goes before the loop that a reply
  // callback may post to, and the sessions, built from the service's route, go first.
  ManualLoop loop;
  HttpsTestService service;
  CurlHttpSessionFactory sessions{service.route()};
};

TEST_F(LoginExchangeOverCurl, SendsWhatItWasAskedAndHandsBackTheReply) {
  TestReply poll = TestReply::json(200, R"({"pending":true})");
  poll.headers.emplace_back("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
  service.on("/api/desktop/poll", poll);
  // The id is a JSON number here, while verify() below is given the text "42"; both calls must
  // still accept it.
  service.on("/api/session",
             TestReply::json(200, Json{{"authenticated", true},
                                       {"user", {{"id", 42}, {"name", "Аня"}}},
                                       {"csrf", std::string(43, 'c')}}
                                      .dump()));
  TaskHandle<LoginExchange::Reply> polled = finish(LoginExchange::request(
      sessions, "/api/desktop/poll", Json{{"deviceCode", "d"}}, std::nullopt, std::nullopt));
  ASSERT_EQ(testing::failureText(polled.error()), "");
  EXPECT_EQ(polled.result().object, Json({{"pending", true}}));
  EXPECT_EQ(polled.result().response.header("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The same token is sent in two ways: the call with true must carry it as the session cookie,
  // the call with false as a bearer header, and neither may send both.
  EXPECT_EQ(testing::failureText(finish(LoginExchange::verify(sessions, kToken, "42", true)).error()), "");
  EXPECT_EQ(testing::failureText(finish(LoginExchange::verify(sessions, kToken, "42", false)).error()), "");

  // Each finish() waits for its exchange before the next starts, so the indexes below follow the
  // order of the calls.
  const std::vector<TestRequest> requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/desktop/poll");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"deviceCode":"d"})");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Cookie"), "__Host-hn_session=" + kToken);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[2].header("Cookie"), std::nullopt);
}

TEST_F(LoginExchangeOverCurl, BoundsTheBodyAsItArrivesAndFollowsNoRedirect) {
  // A chunked reply announces no length, so only counting the bytes as they arrive can tell
  // 131072, which must pass, from 131073.
  TestReply exact = TestReply::json(200, objectOfSize(131072));
  exact.chunked = true;
  TestReply oneTooMany = TestReply::json(200, objectOfSize(131073));
  oneTooMany.chunked = true;
  TestReply dropped = TestReply::json(200, objectOfSize(1000));
  dropped.dropAfter = 5;
  struct Case {
    const char* what;
    TestReply reply;
    std::string outcome;
  };
  // The two oversized replies end in different messages: the chunked one is found too large while
  // it is read, the one with an announced length is refused as an invalid reply.
  const Case kCases[] = {
      {"exactly the largest reply, chunked", exact, ""},
      {"one byte too many, chunked", oneTooMany, "Сервис входа вернул слишком большой ответ."},
      {"an announced length one byte too long", TestReply::json(200, objectOfSize(131073)),
       "Сервис входа вернул неверный ответ."},
      {"a redirect", TestReply::redirect(302, "/api/session"), "Не удалось проверить вход (HTTP 302). Повтори попытку."},
      {"a connection dropped in the body", dropped, "<transport>"},
  };
  for (const Case& c : kCases) {
    service.on("/api/desktop/start", c.reply);
    EXPECT_EQ(ask(), c.outcome) << c.what;
  }
  // Had the redirect been followed, a request for /api/session would be in this list.
  for (const TestRequest& r : service.requests()) EXPECT_EQ(r.path, "/api/desktop/start");
}

TEST_F(LoginExchangeOverCurl, GivesUpAfterTwelveSeconds) {
  // The reply begins and then stalls, so a bound that covered only the wait for the first byte
  // would not end this exchange.
  TestReply stalled = TestReply::json(200, objectOfSize(1000));
  stalled.stallAfter = 10;
  // The service's thread posts to the loop so that runUntil() looks again.
  service.on("/api/desktop/start", [this, stalled](const TestRequest&) {
    loop.post([] {});
    return stalled;
  });
  TaskHandle<LoginExchange::Reply> handle = spawn(
      loop, LoginExchange::request(sessions, "/api/desktop/start", Json::object(), std::nullopt, std::nullopt));
  // The clock moves only once the request has reached the service; otherwise the timeout could end
  // an exchange that never got that far.
  ASSERT_TRUE(loop.runUntil([&] { return service.requests().size() == 1; }));
  // The loop's time is moved by hand: at 11.999 s the exchange must still be waiting, and one
  // millisecond later it must give up.
  loop.advanceBy(12s - 1ms);
  EXPECT_FALSE(handle.done());
  loop.advanceBy(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  EXPECT_EQ(testing::failureText(handle.error()), "<timeout>");
}

}  // namespace
}  // namespace harmonova
