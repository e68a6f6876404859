/*
 * Checks parse() against tables of replies, and awaitReady() against a scripted request on a
 * virtual-time loop, so a 125-second wait costs no real waiting. A polling test fills `script`,
 * spawns the task with start() and reads its end through outcome(), which drives the loop until
 * the task is done. The request lambda consumes one Step per call and notes URL, timeout and start
 * time in `requests`, from which the tests work out the pacing. A test that cares when the task
 * ends must check that before outcome(), because outcome() moves time on.
 */
#include "service/audio_preparation.h"

#include <cmath>
#include <deque>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/user_error.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "runtime/manual_loop.h"
#include "runtime/sleep.h"
#include "testing/user_error_text.h"

namespace harmonova {
namespace {

using testing::userErrorText;
using namespace std::chrono_literals;

using AudioPreparation::Reply;

// Given when the body is not a JSON object, is too large, or the expected URL itself is not valid.
// A readable object that does not fit the request gets kOtherRecord instead.
constexpr char kInvalidReply[] = "Аудиосервис вернул неверный ответ. Повтори попытку.";
constexpr char kOtherRecord[] = "Аудиосервис вернул другую запись. Повтори попытку.";
constexpr char kUnavailable[] = "Запись недоступна. Повтори попытку или выбери другой трек.";
constexpr char kTooLong[] = "Подготовка трека заняла слишком много времени. Нажми «Повторить».";
constexpr char kNoConnection[] = "Нет связи с аудиосервисом. Проверь сеть и повтори попытку.";

// The prepare URL is derived from this one, so the shape matters: an id, then 24 lower-case hex
// digits and ".mp3".
std::string audioURL() { return MediaPolicy::origin().text() + "/music/audio/42/0123456789abcdef01234567.mp3"; }

// A "preparing" reply padded to exactly `size` bytes.
std::string paddedReply(std::size_t size) {
  // The text stops inside the open "pad" string. The 2 subtracted below is the closing quote and
  // brace, so `size` must be at least the length of this prefix plus 2, or the unsigned
  // subtraction wraps.
  std::string body = R"({"state":"preparing","retryAfterMs":50,"pad":")";
  return body + std::string(size - body.size() - 2, ' ') + "\"}";
}

TEST(AudioPreparationParse, ReadyAndPreparingReplies) {
  struct Case {
    std::int64_t status;
    std::string body;
    bool ready;
    double retryAfter;
  };
  const std::string ready = R"({"state":"ready","audioUrl":")" + audioURL() + R"(","extra":1})";
  // The waits sit on and around both clamp limits: 50 ms and -5 ms rise to 0.25 s, 3001 ms falls
  // to 3 s, and 250 and 3000 stay as they are. 1e300 must clamp too rather than overflow, and
  // 1234.5 shows that fractions of a millisecond survive.
  const Case cases[] = {
      {200, ready, true, 0},
      {202, R"({"state":"preparing","retryAfterMs":50})", false, 0.25},
      {202, R"({"state":"preparing","retryAfterMs":2000})", false, 2},
      {202, R"({"state":"preparing","retryAfterMs":3001})", false, 3},
      {202, R"({"state":"preparing","retryAfterMs":-5})", false, 0.25},
      {202, R"({"state":"preparing","retryAfterMs":250})", false, 0.25},
      {202, R"({"state":"preparing","retryAfterMs":3000})", false, 3},
      {202, R"({"state":"preparing","retryAfterMs":1e300})", false, 3},
      {202, R"({"state":"preparing","retryAfterMs":1234.5})", false, 1.2345},
  };
  for (const Case& c : cases) {
    const Reply r = AudioPreparation::parse(c.status, c.body, audioURL());
    EXPECT_EQ(r.ready, c.ready) << c.body;
    // The expected seconds go through durationFromSeconds() so that the comparison is made in
    // whole Duration ticks, not in floating point.
    EXPECT_EQ(r.retryAfter, durationFromSeconds(c.retryAfter)) << c.body;
  }
}

TEST(AudioPreparationParse, RefusedReplies) {
  struct Case {
    const char* flaw;
    std::int64_t status;
    std::string body;
    std::string expected;
    std::string message;
  };
  // Differs from the expected URL only in the case of six hex digits, which shows that the two are
  // compared exactly.
  std::string upper = audioURL();
  upper.replace(upper.find("abcdef"), 6, "ABCDEF");
  const std::string longError(400, 'e');
  // An error status uses the reply's text when it is a string, even an empty one, and the fixed
  // text otherwise. The 400-character error comes back cut to 300. Status 399 is still below the
  // error range, so its "error" member is ignored.
  const Case cases[] = {
      {"array, not object", 200, "[1]", audioURL(), kInvalidReply},
      {"not JSON", 200, "ready", audioURL(), kInvalidReply},
      {"expected URL invalid", 200, R"({"state":"ready","audioUrl":"x"})", "x", kInvalidReply},
      {"16385 bytes", 202, paddedReply(16385), audioURL(), kInvalidReply},
      {"audioUrl in another case", 200, R"({"state":"ready","audioUrl":")" + upper + "\"}", audioURL(), kOtherRecord},
      {"audioUrl missing", 200, R"({"state":"ready"})", audioURL(), kOtherRecord},
      {"ready on 202", 202, R"({"state":"ready","audioUrl":")" + audioURL() + "\"}", audioURL(), kOtherRecord},
      {"retryAfterMs a Boolean", 202, R"({"state":"preparing","retryAfterMs":true})", audioURL(), kOtherRecord},
      {"retryAfterMs a text", 202, R"({"state":"preparing","retryAfterMs":"50"})", audioURL(), kOtherRecord},
      {"status 204", 204, R"({})", audioURL(), kOtherRecord},
      {"status 399", 399, R"({"error":"x"})", audioURL(), kOtherRecord},
      {"state a number", 202, R"({"state":1,"retryAfterMs":50})", audioURL(), kOtherRecord},
      {"404 without error", 404, R"({"message":"no"})", audioURL(), kUnavailable},
      {"500 error not a text", 500, R"({"error":5})", audioURL(), kUnavailable},
      {"500 long error", 500, R"({"error":")" + longError + "\"}", audioURL(), std::string(300, 'e')},
      {"400 empty error", 400, R"({"error":""})", audioURL(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(userErrorText([&] { (void)AudioPreparation::parse(c.status, c.body, c.expected); }), c.message) << c.flaw;
  }
  // Exactly 16384 bytes is still read.
  ASSERT_EQ(paddedReply(16384).size(), 16384u);
  // With the 16385-byte case above, this pins the size limit to the byte.
  EXPECT_FALSE(AudioPreparation::parse(202, paddedReply(16384), audioURL()).ready);
}

// The request's own transfer was cancelled.
struct Cancelled {};

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// One scripted answer of the request: a reply or an error, after `takes` seconds.
struct Step {
  // The number in an int outcome has no meaning; a step written {1} simply fails as a broken
  // connection.
  std::variant<Reply, std::string, int, Cancelled> outcome;  // Reply, UserError text, transport error (int)
  double takes = 0;
};

// Runs awaitReady on a virtual-time loop against a scripted request.
class AwaitReadyTest : public ::testing::Test {
 protected:
  // The lambda is a coroutine that reaches the fixture through its closure. awaitReady() takes the
  // request by value, so the closure lives as long as the polling does.
  TaskHandle<void> start(std::string audio = audioURL()) {
    auto request = [this](const Url& url, Duration timeout) -> Task<Reply> {
      // Noted before anything can fail or wait, so `requests` also counts calls that end in an
      // error or are cancelled.
      requests.push_back({url.text(), seconds(timeout), seconds(loop.uptime())});
      // An unplanned request counts as a connection failure, so a script that is too short ends in
      // kNoConnection, not in a hang.
      if (script.empty()) throw std::runtime_error("script ran out");
      // Copied out because pop_front() destroys the element, while the step is still needed after
      // the wait.
      const Step step = script.front();
      script.pop_front();
      if (step.takes > 0) co_await sleep(durationFromSeconds(step.takes));
      if (const Reply* reply = std::get_if<Reply>(&step.outcome)) co_return *reply;
      if (const std::string* text = std::get_if<std::string>(&step.outcome)) throw UserError(*text);
      if (std::holds_alternative<Cancelled>(step.outcome)) throw CancellationError();
      throw std::runtime_error("connection reset");
    };
    return spawn(loop, AudioPreparation::awaitReady(std::move(audio), request, [this] { return loop.uptime(); }));
  }

  // Runs until the task ends (virtual time, at most a day).
  void finish(TaskHandle<void>& task) {
    // 86400 * 4 steps of 250 ms make one day, which bounds a task that would otherwise poll for
    // ever.
    for (int i = 0; i < 86400 * 4 && !task.done(); ++i) loop.advanceBy(250ms);
    ASSERT_TRUE(task.done());
  }

  std::string outcome(TaskHandle<void>& task) {
    finish(task);
    try {
      // result() rethrows what ended the task. Errors other than the two caught here leave the
      // function and fail the test.
      task.result();
      return "ready";
    } catch (const UserError& e) {
      return e.message();
    } catch (const CancellationError&) {
      return "cancelled";
    }
  }

  struct Seen {
    std::string url;
    double timeout;
    double at;
  };
  ManualLoop loop;
  std::deque<Step> script;
  std::vector<Seen> requests;
};

const Reply kReady{true, 0s};
Reply preparing(double seconds) { return Reply{false, durationFromSeconds(seconds)}; }

TEST_F(AwaitReadyTest, FirstReadyReplyReturnsWithoutWaiting) {
  script = {{kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), "ready");
  ASSERT_EQ(requests.size(), 1u);
  // "/audio/" has become "/prepare/" and the ".mp3" is gone.
  EXPECT_EQ(requests[0].url, MediaPolicy::origin().text() + "/music/prepare/42/0123456789abcdef01234567");
  EXPECT_EQ(requests[0].timeout, 10);
}

TEST_F(AwaitReadyTest, PacesPollsAsTheServiceAsks) {
  // Pacing starts when a reply arrives, not when its request was sent: 0 + 0.25 = 0.25, + 3 =
  // 3.25, + 2 + 1.5 = 6.75.
  script = {{preparing(0.25)}, {preparing(3)}, {preparing(1.5), 2}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), "ready");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].at, 0.25);
  EXPECT_EQ(requests[2].at, 3.25);
  EXPECT_EQ(requests[3].at, 6.75);  // 2 s in the request, then 1.5 s of pacing
}

TEST_F(AwaitReadyTest, BudgetOf125Seconds) {
  // 100 steps are far more than the 42 used, so it is the budget that ends the loop and not the
  // script.
  script.assign(100, Step{preparing(3)});
  auto task = start();
  EXPECT_EQ(outcome(task), kTooLong);
  // Polls at 0, 3, ..., 123; the last pause is cut to the 2 s left.
  EXPECT_EQ(requests.size(), 42u);
  // 41 pauses of 3 s lead to 123, where only 125 - 123 = 2 s are left for the request.
  EXPECT_EQ(requests.back().at, 123);
  EXPECT_EQ(requests.back().timeout, 2);
}

TEST_F(AwaitReadyTest, ReadyReplyAfterTheDeadlineIsATimeOut) {
  // The scripted request ignores its timeout and answers at 123 + 10 = 133 s. Even a ready reply
  // is then too late.
  script = {{preparing(3), 120}, {kReady, 10}};
  auto task = start();
  EXPECT_EQ(outcome(task), kTooLong);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].timeout, 2);  // min(10, 125 - 123)
}

TEST_F(AwaitReadyTest, ThreeFailuresInARowGiveUp) {
  // Failures at 0, 1 and 2 s reach the limit of three, so the ready reply behind them is not asked
  // for.
  script = {{1}, {1}, {1}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), kNoConnection);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].at, 2);  // retried after 1 s each
}

TEST_F(AwaitReadyTest, ANotReadyReplyResetsTheFailureCount) {
  // The count runs 1, 2, back to 0, then 1, 2. Without the reset the fourth step would be the
  // third failure and end the polling.
  script = {{1}, {1}, {preparing(0.25)}, {1}, {1}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), "ready");
  EXPECT_EQ(requests.size(), 6u);
}

TEST_F(AwaitReadyTest, UserErrorEndsAtOnce) {
  script = {{std::string("Трек удалён.")}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), "Трек удалён.");
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(AwaitReadyTest, InvalidAudioURLMakesNoRequest) {
  std::string upper = audioURL();
  // Upper-case hex digits make the audio URL invalid, and that is found before the first request.
  upper.replace(upper.find("abcdef"), 6, "ABCDEF");
  auto task = start(upper);
  EXPECT_EQ(outcome(task), "Недопустимый источник аудио.");
  EXPECT_TRUE(requests.empty());
}

TEST_F(AwaitReadyTest, CancellationPassesThroughAtOnce) {
  script = {{preparing(3)}, {kReady}};
  auto task = start();
  loop.advanceBy(1s);  // in the pacing sleep
  task.cancel();
  loop.runUntilIdle();
  // Checked before outcome(), which would advance the loop and hide a task that first sat out the
  // remaining 2 s of its pause.
  ASSERT_TRUE(task.done());
  EXPECT_EQ(outcome(task), "cancelled");
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(AwaitReadyTest, CancellationFromTheRequestIsNoRetryableFailure) {
  // The task itself is not cancelled here; the error comes out of the second request. Treated as a
  // failure it would be retried, and the ready reply would win.
  script = {{1}, {Cancelled{}, 2}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), "cancelled");
  EXPECT_EQ(requests.size(), 2u);
}

TEST_F(AwaitReadyTest, CancellationDuringARequestEndsAtOnce) {
  script = {{kReady, 5}};
  auto task = start();
  loop.advanceBy(1s);  // inside the request
  task.cancel();
  loop.runUntilIdle();
  ASSERT_TRUE(task.done());
  // The clock still stands at the moment of cancelling, so the other 4 s of the request were not
  // waited out.
  EXPECT_EQ(loop.uptime(), 1s);
  EXPECT_EQ(outcome(task), "cancelled");
}

TEST_F(AwaitReadyTest, DeadlineReachedAtTheLoopHeadMakesNoFurtherRequest) {
  // A request that takes the whole budget and answers "preparing" exactly at it.
  script = {{preparing(3), 125}, {kReady}};
  auto task = start();
  EXPECT_EQ(outcome(task), kTooLong);
  // At exactly 125 s nothing is left, so neither the 3 s pause nor the ready reply is reached.
  EXPECT_EQ(requests.size(), 1u);
}

}  // namespace
}  // namespace harmonova
