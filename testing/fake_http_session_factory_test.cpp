/*
 * Checks the scripted HTTP sessions through the same asynchronous call that components use. The
 * fixture spawns each request on a session of its own, with one recording delegate shared by all,
 * and the test runs a manual loop until the task ends. Replies are used up in the order they were
 * scripted, so each test must start its requests in that same order.
 */
#include "testing/fake_http_session_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cancellation.h"
#include "runtime/manual_loop.h"
#include "runtime/task.h"
#include "testing/task_errors.h"
#include "testing/temporary_directory.h"

namespace harmonova::testing {
namespace {

using namespace std::chrono_literals;

const std::string kUrl = "https://service.example/x";

// Records what a session asks and answers as told.
class ScriptedDelegate final : public HttpSessionDelegate {
 public:
  // Refusing makes the fake return the 3xx response itself, while following would fail the
  // transfer.
  Redirect willPerformRedirection(const HttpResponse&, std::string_view location) override {
    asked.push_back("redirect " + std::string(location));
    return Redirect::refuse;
  }
  void didFinishDownloading(const std::filesystem::path& file) override { asked.push_back("finished " + file.string()); }
  Progress didWriteData(std::int64_t, std::int64_t total, std::int64_t expected) override {
    asked.push_back("wrote " + std::to_string(total) + " of " + std::to_string(expected));
    // Compares the running total. With cancelAt 10 and a ten-byte body, the report of 0 proceeds
    // and the report of 10 cancels.
    return cancelAt && total >= *cancelAt ? Progress::cancel : Progress::proceed;
  }

  std::vector<std::string> asked;  // written on the worker, read after the task ended
  std::optional<std::int64_t> cancelAt;
};

class FakeHttpSessionFactoryTest : public ::testing::Test {
 protected:
  // A request without a URL goes to kUrl. Each call makes a new session, which is what
  // sessionCount() counts.
  TaskHandle<HttpResponse> start(HttpRequest request = {}) {
    if (request.url.empty()) request.url = kUrl;
    HttpSessionConfiguration configuration;
    configuration.requestTimeout = 5s;
    configuration.delegate = delegate;
    return spawn(loop, performAsync(sessions.makeSession(configuration), std::move(request)));
  }

  // Runs the task to its end and gives the kind of its HttpError, or nothing if it succeeded, so
  // comparing with a kind then fails. Errors of other types pass through to the test.
  std::optional<HttpError::Kind> failure(TaskHandle<HttpResponse>& task) {
    EXPECT_TRUE(loop.runUntil([&] { return task.done(); }));
    try {
      task.result();
    } catch (const HttpError& e) {
      return e.kind();
    }
    return std::nullopt;
  }

  // Declared before the factory and so destroyed after it, since the factory keeps a reference to
  // the loop.
  ManualLoop loop;
  FakeHttpSessionFactory sessions{loop};
  std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
};

TEST_F(FakeHttpSessionFactoryTest, AnswersInOrderAndRecordsEachRequest) {
  // The type is written in mixed case with a parameter, to show that the MIME type comes out in
  // lower case and without the parameter.
  sessions.reply(kUrl, {.status = 200, .headers = {{"Content-Type", "Application/JSON; charset=utf-8"}}, .body = "{}"});
  // Announces no length although the body has four bytes, and has no Content-Type, so the MIME
  // type must be absent.
  sessions.reply(kUrl, {.status = 404, .body = "gone", .announcedLength = -1});
  auto first = start({.method = "POST", .headers = {{"Accept", "application/json"}}, .body = "q"});
  ASSERT_TRUE(loop.runUntil([&] { return first.done(); }));
  const HttpResponse& ok = first.result();
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.mimeType, "application/json");
  EXPECT_EQ(ok.expectedContentLength, 2);
  EXPECT_EQ(ok.body, "{}");
  EXPECT_EQ(delegate->asked, (std::vector<std::string>{"wrote 0 of 2", "wrote 2 of 2"}));

  auto second = start();
  ASSERT_TRUE(loop.runUntil([&] { return second.done(); }));
  EXPECT_EQ(second.result().status, 404);
  EXPECT_EQ(second.result().expectedContentLength, -1);
  EXPECT_EQ(second.result().mimeType, std::nullopt);

  ASSERT_EQ(sessions.requests().size(), 2u);
  EXPECT_EQ(sessions.requests()[0].request.method, "POST");
  EXPECT_EQ(sessions.requests()[0].request.body, "q");
  EXPECT_EQ(sessions.requests()[0].request.headers, (HttpHeaders{{"Accept", "application/json"}}));
  EXPECT_EQ(sessions.requests()[0].configuration.requestTimeout, 5s);
  EXPECT_EQ(sessions.sessionCount(), 2u);
}

TEST_F(FakeHttpSessionFactoryTest, DelayRunsInVirtualTimeAndCancellationEndsIt) {
  sessions.reply(kUrl, {.body = "late", .delay = 30s});
  auto task = start();
  // The delay's timer is set by the same posted function that records the request. Moving time
  // before the record is seen would not count towards the delay.
  ASSERT_TRUE(loop.runUntil([&] { return sessions.requests().size() == 1; }));
  // Stops one millisecond short of the delay, so the next step of 1ms is what makes the reply due.
  loop.advanceBy(30s - 1ms);
  EXPECT_FALSE(loop.runUntil([&] { return task.done(); }, 20ms)) << "answered before its delay";
  loop.advanceBy(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return task.done(); }));
  EXPECT_EQ(task.result().body, "late");

  sessions.reply(kUrl, {.body = "never", .delay = 30s});
  auto cancelled = start();
  ASSERT_TRUE(loop.runUntil([&] { return sessions.requests().size() == 2; }));
  loop.advanceBy(1s);
  cancelled.cancel();
  ASSERT_TRUE(loop.runUntil([&] { return cancelled.done(); }));
  EXPECT_TRUE(testing::isCancellation(cancelled.error()));
  // The first reply took 30s and this one was cancelled 1s into its delay, which makes 31s.
  EXPECT_EQ(loop.uptime(), 31s) << "no virtual time passed for the cancellation";
  // The worker posts the timer's removal to the loop, so the loop may have to run a little more
  // before the count reaches 0.
  ASSERT_TRUE(loop.runUntil([&] { return loop.pendingTimerCount() == 0; })) << "the delay's timer is gone";
}

TEST_F(FakeHttpSessionFactoryTest, ScriptedFailuresAndTheDelegatesCancel) {
  sessions.reply(kUrl, {.error = HttpError::Kind::timedOut});
  sessions.reply(kUrl, {.status = 200, .body = "partial", .error = HttpError::Kind::transport, .failAfterHead = true});
  sessions.reply(kUrl, {.body = std::string(10, 'x')});
  sessions.reply(kUrl, {.body = std::string(10, 'x')});
  auto timedOut = start();
  EXPECT_EQ(failure(timedOut), HttpError::Kind::timedOut);
  auto afterHead = start();
  EXPECT_EQ(failure(afterHead), HttpError::Kind::transport);
  try {
    // The result can be asked for again and throws the same failure, this time to look at the head
    // it carries.
    afterHead.result();
  } catch (const HttpError& e) {
    ASSERT_NE(e.head(), nullptr);
    EXPECT_EQ(e.head()->status, 200);
  }
  // One byte under the ten-byte body, the smallest excess that must fail.
  auto tooLarge = start({.maximumBodyBytes = 9});
  EXPECT_EQ(failure(tooLarge), HttpError::Kind::tooLarge);
  // Set only now, as the transfers above must not be cancelled by the delegate. The next one
  // reports 10 of 10 bytes and stops there.
  delegate->cancelAt = 10;
  auto cancelledByDelegate = start();
  EXPECT_EQ(failure(cancelledByDelegate), HttpError::Kind::cancelled);
  // Needs no scripted reply, because the scheme is checked before a reply is looked for.
  auto unscripted = start({.url = "http://service.example/x"});
  EXPECT_EQ(failure(unscripted), HttpError::Kind::unsupportedURL);
}

TEST_F(FakeHttpSessionFactoryTest, DownloadsGoToAFileAndRedirectsToTheDelegate) {
  TemporaryDirectory dir;
  sessions.reply(kUrl, {.status = 302, .headers = {{"Location", "https://elsewhere.example/"}}, .body = "moved"});
  sessions.reply(kUrl, {.body = "body"});
  auto redirect = start();
  ASSERT_TRUE(loop.runUntil([&] { return redirect.done(); }));
  EXPECT_EQ(redirect.result().status, 302) << "a refused redirect is the response";
  // The redirect question comes before the first progress report, so it is the first entry.
  EXPECT_EQ(delegate->asked.front(), "redirect https://elsewhere.example/");

  delegate->asked.clear();
  auto download = start({.downloadDirectory = dir.path()});
  ASSERT_TRUE(loop.runUntil([&] { return download.done(); }));
  const std::filesystem::path file = download.result().file;
  EXPECT_EQ(file.parent_path(), dir.path());
  EXPECT_TRUE(file.filename().string().starts_with(".download-"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "body");
  EXPECT_EQ(delegate->asked.back(), "finished " + file.string());

  sessions.reply(kUrl, {.body = "body"});
  // Equals the body's size, so the cancel comes after the temporary file has been written in full
  // and its removal is really tested.
  delegate->cancelAt = 4;
  auto cancelled = start({.downloadDirectory = dir.path()});
  EXPECT_EQ(failure(cancelled), HttpError::Kind::cancelled);
  // Removes the file kept from the first download, so whatever is left would come from the
  // cancelled one.
  std::filesystem::remove(file);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a failed download leaves no file";
}

}  // namespace
}  // namespace harmonova::testing
