/*
 * Runs the libcurl session against a local HTTPS test service and checks what a caller and a
 * delegate see of it: responses, progress, downloads, cancellation, timeouts, TLS refusals and the
 * coroutine wrapper. The fixture's get() builds a new session from `configuration` for each
 * request, so a test sets the timeouts, the delegate's answers or the cancelled flag first and
 * then calls it. The service keeps the requests it received, which lets a test prove that
 * something was not sent. RecordingDelegate locks its records because the coroutine tests run the
 * transfer on a worker thread.
 */
#include "platform/linux/curl_http_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cancellation.h"
#include "runtime/manual_loop.h"
#include "runtime/task.h"
#include "service_host.h"
#include "testing/https_test_service.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using testing::HttpsTestService;
using testing::TestReply;
using testing::TestRequest;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

// Records what the session tells it; answers as told.
class RecordingDelegate final : public HttpSessionDelegate {
 public:
  // One didWriteData call: the bytes new since the previous report, the sum so far, and the
  // announced length, which is -1 for a chunked body.
  struct Report {
    std::int64_t bytes, total, expected;
  };

  Redirect willPerformRedirection(const HttpResponse& redirect,
                                  std::string_view location) override {
    std::lock_guard lock(mutex);
    // Stores `location` as a string of its own, since the view need not outlive this call.
    redirects.emplace_back(redirect.status, location);
    return redirectAnswer;
  }
  void didFinishDownloading(const std::filesystem::path& file) override {
    {
      // The lock ends before the hook runs, because a hook may block for long: the last test parks
      // the worker in it until the main thread has cancelled the task.
      std::lock_guard lock(mutex);
      finished.push_back(file);
    }
    if (onFinished) onFinished();
  }
  // The limit itself still passes: with cancelAfter 5000 a total of 5000 proceeds and 5001
  // cancels. onProgress runs with the mutex held, so a hook that locks it again would deadlock.
  Progress didWriteData(std::int64_t bytes, std::int64_t total, std::int64_t expected) override {
    std::lock_guard lock(mutex);
    reports.push_back({bytes, total, expected});
    if (onProgress) onProgress(total);
    return cancelAfter && total > *cancelAfter ? Progress::cancel : Progress::proceed;
  }

  std::mutex mutex;
  Redirect redirectAnswer = Redirect::refuse;
  // Unset means that progress never cancels the transfer.
  std::optional<std::int64_t> cancelAfter;
  std::function<void(std::int64_t)> onProgress;
  std::function<void()> onFinished;
  std::vector<std::pair<std::int64_t, std::string>> redirects;
  std::vector<std::filesystem::path> finished;
  std::vector<Report> reports;
};

class CurlHttpSessionTest : public ::testing::Test {
 protected:
  // The timeouts are long enough to stay out of the way of tests that are not about them. The
  // members exist before this body runs, so the configuration gets the very delegate that the
  // tests inspect.
  CurlHttpSessionTest() {
    configuration.requestTimeout = 10s;
    configuration.resourceTimeout = 20s;
    configuration.delegate = delegate;
  }

  // Takes the request by value and sets only its url, so a test can change its own request a
  // little and send it again. The session is made at the call, so earlier changes to
  // `configuration` take effect.
  HttpResponse get(std::string_view path, HttpRequest request = {}) {
    request.url = service.url(path);
    return sessions.makeSession(configuration)->perform(request, cancelled);
  }

  // The kind of the HttpError that `f` throws; fails the test if it throws none.
  template <class F>
  std::optional<HttpError::Kind> failure(F&& f) {
    // Another type of exception passes through and fails the test by itself. The nullopt returned
    // after a success equals no Kind, so the caller's comparison fails too.
    try {
      f();
    } catch (const HttpError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no HttpError";
    return std::nullopt;
  }

  // Directory iteration includes names that start with a dot, so an unfinished ".download-" file
  // is counted as well.
  [[nodiscard]] std::size_t filesInDownloads() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(downloads.path()),
                                                  std::filesystem::directory_iterator()));
  }

  // Declared before `sessions`, whose initializer asks it for the route; members are initialized
  // in the order of declaration.
  HttpsTestService service;
  CurlHttpSessionFactory sessions{service.route()};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  HttpSessionConfiguration configuration;
  std::atomic<bool> cancelled{false};
  testing::TemporaryDirectory downloads;
};

TEST_F(CurlHttpSessionTest, ReturnsStatusBodyHeadersAndPlainMimeType) {
  struct Case {
    std::string contentType;
    std::optional<std::string> mimeType;
  };
  const Case kCases[] = {
      {"application/json", "application/json"},
      {"Application/JSON; charset=UTF-8", "application/json"},  // parameters dropped, lower case
      {"audio/mpeg ;x=1", "audio/mpeg"},
      {"", std::nullopt},  // an empty header is no MIME type
  };
  for (const Case& c : kCases) {
    TestReply reply = TestReply::bytes("{\"ok\":true}", c.contentType);
    reply.status = 201;
    reply.headers.emplace_back("Date", "Mon, 21 Dec 2026 10:00:00 GMT");
    service.on("/api/session", reply);
    const HttpResponse response = get("/api/session");
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.mimeType, c.mimeType) << c.contentType;
    EXPECT_EQ(response.body, "{\"ok\":true}");
    // The body {"ok":true} is 11 bytes long.
    EXPECT_EQ(response.expectedContentLength, 11);
    EXPECT_EQ(response.url, service.url("/api/session"));
    // Sent as "Date" and asked for as "date": the lookup ignores case.
    EXPECT_EQ(response.header("date"), "Mon, 21 Dec 2026 10:00:00 GMT");
    EXPECT_TRUE(response.file.empty());
  }
}

// Sends three requests to one path: a POST with a cookie of its own, a bare GET, then the first
// request again as a PUT. The GET in the middle shows whether anything was carried over.
TEST_F(CurlHttpSessionTest, SendsMethodHeadersAndBodyAndNothingElse) {
  TestReply reply = TestReply::json(200, "{}");
  // A cookie the service sets must never come back.
  reply.headers.emplace_back("Set-Cookie", "kept=1; Path=/; Secure");
  service.on("/api/desktop/poll", reply);
  HttpRequest request;
  request.method = "POST";
  request.headers = {{"Accept", "application/json"},
                     {"Content-Type", "application/json"},
                     {"Cookie", "__Host-hn_session=abc"}};
  request.body = R"({"code":"x"})";
  (void)get("/api/desktop/poll", request);
  (void)get("/api/desktop/poll");
  request.method = "PUT";
  (void)get("/api/desktop/poll", request);

  const std::vector<TestRequest> received = service.requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, R"({"code":"x"})");
  EXPECT_EQ(received[0].header("Accept"), "application/json");
  EXPECT_EQ(received[0].header("Cookie"), "__Host-hn_session=abc");
  // The connection goes to a local port through the test route, yet Host names the real service.
  EXPECT_EQ(received[0].header("Host"), std::string(build::kServiceHost));
  // No content decoding is offered, and nothing is kept between requests.
  EXPECT_EQ(received[0].header("Accept-Encoding"), std::nullopt);
  // libcurl can add "Expect: 100-continue" to a request with a body on its own account; none may
  // go out.
  EXPECT_EQ(received[0].header("Expect"), std::nullopt);
  EXPECT_EQ(received[1].method, "GET");
  // This request set no cookie, so one here could only come from the first reply's Set-Cookie.
  EXPECT_EQ(received[1].header("Cookie"), std::nullopt);
  EXPECT_EQ(received[2].method, "PUT");  // a body does not turn it into a POST
  EXPECT_EQ(received[2].body, R"({"code":"x"})");
  EXPECT_EQ(received[2].header("Cookie"), "__Host-hn_session=abc");  // as given, nothing added
}

TEST_F(CurlHttpSessionTest, RefusesHeaderInjection) {
  HttpRequest request;
  // The CR LF inside the value would end the Authorization line and make "X-Evil: 1" a header of
  // its own. The session throws invalid_argument rather than an HttpError, before it sends
  // anything.
  request.headers = {{"Authorization", "Bearer x\r\nX-Evil: 1"}};
  EXPECT_THROW((void)get("/x", request), std::invalid_argument);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpSessionTest, RedirectIsTheResponseAndNotFollowed) {
  // The target exists, so a followed redirect would succeed and show up among the received paths
  // below.
  service.on("/target", TestReply::json(200, "{}"));
  for (int status : {301, 302, 307}) {
    service.on("/moved", TestReply::redirect(status, service.url("/target")));
    const HttpResponse response = get("/moved");
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(response.header("Location"), service.url("/target"));
    EXPECT_EQ(response.body, "<a>moved</a>");
    EXPECT_EQ(response.url, service.url("/moved"));
  }
  for (const TestRequest& r : service.requests()) EXPECT_EQ(r.path, "/moved");
  // The delegate is asked once for each of the three statuses. Reading without the mutex is fine
  // here, as perform() has returned and ran on this thread.
  EXPECT_EQ(delegate->redirects.size(), 3u);
  EXPECT_THAT(delegate->redirects.back(), Pair(307, service.url("/target")));
}

TEST_F(CurlHttpSessionTest, DelegateThatWantsToFollowFailsTheTransfer) {
  service.on("/moved", TestReply::redirect(302, service.url("/target")));
  delegate->redirectAnswer = HttpSessionDelegate::Redirect::follow;
  EXPECT_EQ(failure([&] { (void)get("/moved"); }), HttpError::Kind::transport);
  // Only /moved was requested: the answer `follow` ends in an error, not in a second request.
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(CurlHttpSessionTest, ReportsProgressFromTheHeadOn) {
  TestReply reply = TestReply::json(200, std::string(10, 'a'));
  // The service sends the 10 bytes in pieces of 4, 4 and 2.
  reply.chunkSize = 4;
  service.on("/announced", reply);
  // "/announced" was registered before this change and must stay unchunked, so the test relies on
  // on() keeping its own copy of the reply.
  reply.chunked = true;
  service.on("/chunked", reply);

  (void)get("/announced");
  // An assertion that stops the test, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(delegate->reports.empty());
  // The head alone is reported first, with the announced length.
  EXPECT_EQ(delegate->reports.front().total, 0);
  EXPECT_EQ(delegate->reports.front().expected, 10);
  EXPECT_EQ(delegate->reports.back().total, 10);
  std::int64_t sum = 0;
  for (const auto& r : delegate->reports) sum += r.bytes;
  // `bytes` holds increments, so they add up to the last total; a report that repeated or skipped
  // bytes would break the sum.
  EXPECT_EQ(sum, 10);

  delegate->reports.clear();
  const HttpResponse chunked = get("/chunked");
  EXPECT_EQ(chunked.body, std::string(10, 'a'));
  EXPECT_EQ(chunked.expectedContentLength, -1);
  EXPECT_EQ(delegate->reports.back().total, 10);
  EXPECT_EQ(delegate->reports.back().expected, -1);
}

TEST_F(CurlHttpSessionTest, DelegateCancelsADownloadAndNoFileStays) {
  TestReply reply = TestReply::bytes(std::string(100000, 'x'), "audio/mpeg");
  reply.chunkSize = 1000;
  service.on("/audio", reply);
  // The body is 20 times this limit, so the cancelling report comes well before the end of the
  // transfer.
  delegate->cancelAfter = 5000;
  HttpRequest request;
  request.downloadDirectory = downloads.path();
  EXPECT_EQ(failure([&] { (void)get("/audio", request); }), HttpError::Kind::cancelled);
  EXPECT_EQ(filesInDownloads(), 0u);
  // A cancelled download is not announced as finished.
  EXPECT_TRUE(delegate->finished.empty());
}

TEST_F(CurlHttpSessionTest, InMemoryBodyCapAllowsExactlyTheCap) {
  // With an announced length the head already tells that 11 bytes exceed a cap of 10; a chunked
  // body shows it only when the received bytes are counted. Both ways must end alike.
  for (bool chunked : {false, true}) {
    TestReply reply = TestReply::json(404, std::string(11, 'b'));
    reply.chunked = chunked;
    reply.chunkSize = 3;
    service.on("/big", reply);
    HttpRequest request;
    request.maximumBodyBytes = 11;
    EXPECT_EQ(get("/big", request).body.size(), 11u);
    request.maximumBodyBytes = 10;
    try {
      (void)get("/big", request);
      ADD_FAILURE() << "an 11-byte body passed a 10-byte cap";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpError::Kind::tooLarge);
      // The head is still there for a caller that judges the status first.
      ASSERT_NE(e.head(), nullptr);
      EXPECT_EQ(e.head()->status, 404);
      // The bytes received before the cap was passed are not handed out as if they were a body.
      EXPECT_TRUE(e.head()->body.empty());
    }
  }
}

TEST_F(CurlHttpSessionTest, DownloadsToATemporaryFileInTheGivenDirectory) {
  service.on("/audio", TestReply::bytes("ID3 and some audio", "audio/mpeg"));
  HttpRequest request;
  request.downloadDirectory = downloads.path();
  const HttpResponse response = get("/audio", request);
  EXPECT_EQ(response.mimeType, "audio/mpeg");
  // With a download directory the bytes go to the file and `body` stays empty, the reverse of an
  // in-memory request.
  EXPECT_TRUE(response.body.empty());
  ASSERT_FALSE(response.file.empty());
  EXPECT_EQ(response.file.parent_path(), downloads.path());
  EXPECT_TRUE(response.file.filename().string().starts_with(".download-"));
  std::ifstream in(response.file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "ID3 and some audio");
  // The delegate hears of the file once, under the same path that the response carries.
  EXPECT_THAT(delegate->finished, ElementsAre(response.file));
}

TEST_F(CurlHttpSessionTest, FailedDownloadLeavesNoFile) {
  TestReply dropped = TestReply::bytes(std::string(5000, 'x'), "audio/mpeg");
  // The connection ends after 2000 of the 5000 announced bytes.
  dropped.dropAfter = 2000;
  TestReply shortBody = TestReply::bytes(std::string(100, 'x'), "audio/mpeg");
  shortBody.announcedLength = 200;  // announced more than it sends
  // Copies `dropped` with its dropAfter, but sends chunks. No length is announced then, so only
  // the missing final chunk tells that the body was cut off.
  TestReply chunkedDrop = dropped;
  chunkedDrop.chunked = true;
  chunkedDrop.chunkSize = 500;
  service.on("/dropped", dropped);
  service.on("/short", shortBody);
  service.on("/chunked-drop", chunkedDrop);
  HttpRequest request;
  request.downloadDirectory = downloads.path();
  for (const char* path : {"/dropped", "/short", "/chunked-drop"}) {
    EXPECT_EQ(failure([&] { (void)get(path, request); }), HttpError::Kind::transport) << path;
    // Checked after each path, so a leftover is blamed on the transfer that left it.
    EXPECT_EQ(filesInDownloads(), 0u) << path;
  }
  EXPECT_TRUE(delegate->finished.empty());
}

TEST_F(CurlHttpSessionTest, DownloadIntoAMissingDirectoryFailsBeforeSending) {
  HttpRequest request;
  request.downloadDirectory = downloads.path() / "missing";
  EXPECT_EQ(failure([&] { (void)get("/audio", request); }), HttpError::Kind::file);
  // The temporary file is created before the request goes out, so a directory that cannot be used
  // costs no request.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(CurlHttpSessionTest, CancellingAStalledDownloadEndsItAndRemovesTheFile) {
  TestReply reply = TestReply::bytes(std::string(8000, 'x'), "audio/mpeg");
  // The service sends 3000 of the 8000 bytes and then goes quiet with the connection open.
  reply.stallAfter = 3000;
  service.on("/stall", reply);
  // Only the flag can end this transfer: the timeouts are far away.
  std::promise<void> bytesArrived;
  // Progress is reported many times, but a second set_value() on the promise would throw.
  std::once_flag once;
  delegate->onProgress = [&](std::int64_t total) {
    // The report for the head has a total of 0. Waiting for more than that means the cancel
    // arrives when the body has begun to come in.
    if (total > 0) std::call_once(once, [&] { bytesArrived.set_value(); });
  };
  std::thread canceller([&, arrived = bytesArrived.get_future()]() mutable {
    arrived.wait();
    cancelled = true;
  });
  HttpRequest request;
  request.downloadDirectory = downloads.path();
  EXPECT_EQ(failure([&] { (void)get("/stall", request); }), HttpError::Kind::cancelled);
  // The thread uses this test's locals by reference, and destroying a thread that was not joined
  // ends the process.
  canceller.join();
  EXPECT_EQ(filesInDownloads(), 0u);
}

TEST_F(CurlHttpSessionTest, AFlagAlreadySetCancels) {
  service.on("/x", TestReply::json(200, "{}"));
  // The reply is ready at once, so the transfer would succeed if the flag were looked at only
  // after a stall.
  cancelled = true;
  EXPECT_EQ(failure([&] { (void)get("/x"); }), HttpError::Kind::cancelled);
}

TEST_F(CurlHttpSessionTest, TimesOut) {
  TestReply stalled = TestReply::json(200, std::string(100, 'x'));
  // Head and 10 bytes arrive, then nothing: the transfer has begun, so this exercises a silence in
  // mid-body, while `late` withholds the head as well.
  stalled.stallAfter = 10;
  TestReply late = TestReply::json(200, "{}");
  late.delay = 30s;
  service.on("/stalled", stalled);
  service.on("/late", late);
  struct Case {
    const char* path;
    Duration requestTimeout, resourceTimeout;
  };
  const Case kCases[] = {
      {"/stalled", 200ms, 20s},  // no new bytes within the request timeout
      {"/late", 200ms, 20s},     // no head within the request timeout
      {"/stalled", 20s, 300ms},  // the whole transfer outlasts the resource timeout
  };
  for (const Case& c : kCases) {
    configuration.requestTimeout = c.requestTimeout;
    configuration.resourceTimeout = c.resourceTimeout;
    EXPECT_EQ(failure([&] { (void)get(c.path); }), HttpError::Kind::timedOut) << c.path;
  }
  // The request's own timeout wins over the session's.
  configuration.requestTimeout = 20s;
  HttpRequest request;
  request.timeout = 200ms;
  EXPECT_EQ(failure([&] { (void)get("/late", request); }), HttpError::Kind::timedOut);
}

TEST_F(CurlHttpSessionTest, TimeoutsBeyondAnyClockMeanNoTimeout) {
  service.on("/x", TestReply::json(200, "{}"));
  // Far too large for the clock's ticks: such a timeout never fires, it must
  // not wrap around into one that fires at once.
  const double kHuge[] = {std::numeric_limits<double>::infinity(), 1e300, 1e10};
  for (double seconds : kHuge) {
    configuration.requestTimeout = durationFromSeconds(seconds);
    configuration.resourceTimeout = durationFromSeconds(seconds);
    EXPECT_EQ(get("/x").status, 200) << seconds;
    HttpRequest request;
    request.timeout = durationFromSeconds(seconds);
    EXPECT_EQ(get("/x", request).status, 200) << seconds;
  }
}

TEST(CurlHttpSessionTls, RefusesWhatItCannotVerify) {
  HttpsTestService service;
  // Has a certificate for another name and an authority file of its own, so name and authority can
  // be made wrong separately below.
  HttpsTestService otherHost(HttpsTestService::Options{"other.example"});
  service.on("/x", TestReply::json(200, "{}"));
  otherHost.on("/x", TestReply::json(200, "{}"));
  std::atomic<bool> cancelled{false};
  // Unlike the fixture's failure(), a transfer that succeeds is a normal answer here and gives
  // nullopt.
  auto kindOf = [&](HttpTestRoute route, std::string url) -> std::optional<HttpError::Kind> {
    HttpSessionConfiguration configuration;
    configuration.requestTimeout = 10s;
    try {
      (void)CurlHttpSession(configuration, std::move(route)).perform({.url = std::move(url)}, cancelled);
    } catch (const HttpError& e) {
      return e.kind();
    }
    return std::nullopt;
  };
  const std::string url = service.url("/x");
  EXPECT_EQ(kindOf(service.route(), url), std::nullopt);  // the control: trusted and right
  // A certificate for another host, from a trusted authority.
  EXPECT_EQ(kindOf(otherHost.route(), url), HttpError::Kind::tls);
  // The right host, signed by an authority nobody trusts.
  EXPECT_EQ(kindOf({service.connectTo(), otherHost.caFile()}, url), HttpError::Kind::tls);
  // Reached by address, the name does not match.
  EXPECT_EQ(kindOf(service.route(), "https://127.0.0.1:" + std::to_string(service.port()) + "/x"),
            HttpError::Kind::tls);
  // Plain HTTP is never spoken, not even to a listening port.
  EXPECT_EQ(kindOf(service.route(), "http://" + std::string(build::kServiceHost) + "/x"),
            HttpError::Kind::unsupportedURL);
  // A malformed address gets the same kind as a scheme that is not supported.
  EXPECT_EQ(kindOf(service.route(), "not a url"), HttpError::Kind::unsupportedURL);
  // The one request is the control's. The refused connections ended before any request was sent
  // over them.
  EXPECT_EQ(service.requests().size(), 1u);
}

// The first task shows that a result comes back through the loop; the second is cancelled in
// mid-transfer. Both share one session.
TEST_F(CurlHttpSessionTest, PerformAsyncRunsOnAWorkerAndCancels) {
  service.on("/x", TestReply::json(200, "{}"));
  TestReply stalled = TestReply::json(200, std::string(100, 'x'));
  stalled.stallAfter = 10;
  service.on("/stall", stalled);
  ManualLoop loop;
  auto session = sessions.makeSession(configuration);

  TaskHandle<HttpResponse> ok = spawn(loop, performAsync(session, {.url = service.url("/x")}));
  ASSERT_TRUE(loop.runUntil([&] { return ok.done(); }));
  EXPECT_EQ(ok.result().status, 200);

  TaskHandle<HttpResponse> stuck =
      spawn(loop, performAsync(session, {.url = service.url("/stall")}));
  loop.runUntilIdle();  // the task starts and hands the transfer to a worker
  while (service.requests().size() < 2) std::this_thread::sleep_for(1ms);
  stuck.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return stuck.done(); }));
  // The awaiting side sees the task's CancellationError, not the HttpError that perform() throws
  // when it is cancelled.
  EXPECT_THROW(stuck.result(), CancellationError);
}

TEST_F(CurlHttpSessionTest, PerformAsyncCancelledAsTheDownloadFinishesKeepsNoFile) {
  service.on("/audio", TestReply::bytes("ID3 and some audio", "audio/mpeg"));
  // The transfer completes, but the task is cancelled before its result is taken.
  std::promise<void> finishing;
  std::promise<void> taskCancelled;
  // std::function needs a callable that can be copied, and a plain future cannot be; share() makes
  // it so.
  delegate->onFinished = [&, cancelledTask = taskCancelled.get_future().share()] {
    finishing.set_value();
    // Holds the worker inside didFinishDownloading, so perform() cannot return before the main
    // thread has cancelled the task.
    cancelledTask.wait();
  };
  ManualLoop loop;
  HttpRequest request;
  request.url = service.url("/audio");
  request.downloadDirectory = downloads.path();
  {
    TaskHandle<HttpResponse> task =
        spawn(loop, performAsync(sessions.makeSession(configuration), request));
    loop.runUntilIdle();
    // From here the file is complete and the worker is parked in the hook, so the count below
    // cannot race with the transfer.
    finishing.get_future().wait();
    EXPECT_EQ(filesInDownloads(), 1u);  // the finished download, not yet handed over
    // This order makes the case: cancel first, then release the worker. The other way round, the
    // task could take the result before it is cancelled.
    task.cancel();
    taskCancelled.set_value();
    ASSERT_TRUE(loop.runUntil([&] { return task.done(); }));
    EXPECT_THROW(task.result(), CancellationError);
  }
  // Runs what is still queued after the handle is gone. No caller ever received the path, so the
  // file must have been removed by now.
  loop.runUntilIdle();
  EXPECT_EQ(filesInDownloads(), 0u);
}

}  // namespace
}  // namespace harmonova
