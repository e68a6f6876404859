/*
 * Checks how tasks start, pass on results and errors, react to cancellation and free their frames,
 * on a loop with virtual time. A test typically builds a lazy coroutine, spawns it, turns the loop
 * and then reads the handle, since result() and error() throw before done(). Bodies report back
 * through captured locals, and Counted objects inside frames and results show whether everything
 * was freed.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/counted.h"
#include "runtime/manual_loop.h"
#include "testing/task_errors.h"
#include "runtime/sleep.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::Counted;
using testing::isCancellation;

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::reset(); }
  // Runs after the test body's locals are gone but while loop still exists, so a Counted in a
  // frame still queued there is reported too.
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a value or frame leaked"; }

  ManualLoop loop;
};

// Finishes without suspending, so awaiting it takes the path where await_suspend() returns false.
Task<int> answer() { co_return 42; }

TEST_F(TaskTest, BodyStartsOnLaterTurnNotInsideSpawn) {
  bool started = false;
  // The coroutine reaches its captures through the closure, not through copies in its frame, so
  // `body` must outlive the running task.
  auto body = [&]() -> Task<int> {
    started = true;
    co_return 7;
  };
  Task<int> task = body();
  EXPECT_FALSE(started) << "tasks are lazy";
  TaskHandle<int> handle = spawn(loop, std::move(task));
  EXPECT_FALSE(started) << "spawn must not run the body inline";
  EXPECT_FALSE(handle.done());
  EXPECT_THROW(handle.result(), std::logic_error);
  loop.runUntilIdle();
  EXPECT_TRUE(started);
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), 7);
  EXPECT_EQ(handle.error(), nullptr);
}

TEST_F(TaskTest, ErrorOfBodyIsKeptInHandle) {
  auto body = []() -> Task<void> {
    throw std::runtime_error("broken");
    // This unreachable co_return makes the lambda a coroutine. Without it the throw would leave
    // body() itself, before spawn() is called.
    co_return;
  };
  TaskHandle<void> handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_NE(handle.error(), nullptr);
  EXPECT_THROW(handle.result(), std::runtime_error);
}

TEST_F(TaskTest, ChildResultPropagatesToParent) {
  auto parent = []() -> Task<std::string> {
    int a = co_await answer();
    co_return std::to_string(a + 1);
  };
  TaskHandle<std::string> handle = spawn(loop, parent());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), "43");
}

TEST_F(TaskTest, ChildErrorRethrowsInParent) {
  auto child = []() -> Task<int> {
    // Suspending first means the child finishes outside the parent's await_suspend(), so its error
    // arrives by way of the transfer to the continuation.
    co_await sleep(1s);
    throw std::out_of_range("child failed");
  };
  std::string caught;
  auto parent = [&]() -> Task<void> {
    try {
      co_await child();
    } catch (const std::out_of_range& e) {
      caught = e.what();
    }
  };
  TaskHandle<void> handle = spawn(loop, parent());
  loop.advanceBy(1s);
  ASSERT_TRUE(handle.done());
  // The parent caught the error, so nothing is left in its own promise.
  EXPECT_EQ(handle.error(), nullptr);
  EXPECT_EQ(caught, "child failed");
}

TEST_F(TaskTest, CancelledChildRethrowsInParent) {
  bool childSawCancellation = false;
  bool parentSawCancellation = false;
  auto child = [&]() -> Task<int> {
    try {
      co_await sleep(60s);
    } catch (const CancellationError&) {
      childSawCancellation = true;
      throw;
    }
    co_return 1;
  };
  auto parent = [&]() -> Task<int> {
    try {
      co_return co_await child();
    } catch (const CancellationError&) {
      parentSawCancellation = true;
      throw;
    }
  };
  TaskHandle<int> handle = spawn(loop, parent());
  loop.advanceBy(10s);
  // Runs the sleep's cancel hook, which stops the timer and only posts the resumption; the child
  // unwinds in the next runUntilIdle().
  handle.cancel();
  EXPECT_FALSE(childSawCancellation) << "cancel() must not resume inline";
  loop.runUntilIdle();
  EXPECT_TRUE(childSawCancellation);
  EXPECT_TRUE(parentSawCancellation);
  ASSERT_TRUE(handle.done());
  EXPECT_TRUE(isCancellation(handle.error()));
  EXPECT_EQ(loop.uptime(), 10s) << "the sleep ended early, at the cancellation";
  EXPECT_EQ(loop.pendingTimerCount(), 0u) << "the sleep's timer was cancelled";
}

TEST_F(TaskTest, ParentSeesCancellationEvenIfChildSwallowsIt) {
  auto child = []() -> Task<int> {
    try {
      co_await sleep(5s);
    } catch (const CancellationError&) {
    }
    co_return 1;
  };
  bool afterChild = false;
  auto parent = [&]() -> Task<int> {
    // The child swallowed the error and returned 1, so its promise holds none. It did suspend,
    // though, so the awaiter checks the shared flag and throws here, dropping the 1.
    int v = co_await child();
    afterChild = true;
    co_return v;
  };
  TaskHandle<int> handle = spawn(loop, parent());
  loop.runUntilIdle();
  handle.cancel();
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_FALSE(afterChild);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(TaskTest, SleepFollowsVirtualTime) {
  Duration wokeAt = -1s;
  auto body = [&]() -> Task<void> {
    co_await sleep(60min);
    wokeAt = loop.uptime();
  };
  TaskHandle<void> handle = spawn(loop, body());
  // The sleep begins at uptime 0 and is due at 3,600,000 ms; this stops at 3,599,999 ms, one
  // short.
  loop.advanceBy(std::chrono::minutes(60) - std::chrono::milliseconds(1));
  EXPECT_FALSE(handle.done());
  loop.advanceBy(std::chrono::milliseconds(1));
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(wokeAt, 3600s);
}

TEST_F(TaskTest, SleepOfZeroOrLessStillWaitsForALaterTurn) {
  // NaN has to behave like the other two: the body wakes without the clock moving, so uptime is
  // still 0 for the next pass.
  const double kDelays[] = {0.0, -1.0, std::nan("")};
  for (double delay : kDelays) {
    int steps = 0;
    auto body = [&]() -> Task<void> {
      ++steps;
      co_await sleep(durationFromSeconds(delay));
      ++steps;
    };
    TaskHandle<void> handle = spawn(loop, body());
    loop.runUntilIdle();
    EXPECT_EQ(steps, 2) << delay;
    EXPECT_TRUE(handle.done()) << delay;
    EXPECT_EQ(loop.uptime(), 0s) << delay;
  }
}

TEST_F(TaskTest, CheckCancellationThrowsOnlyAfterCancel) {
  // Declared ahead of the body so that the body can cancel its own task. The handle is already
  // assigned when the body runs, because spawn() never starts it inline.
  TaskHandle<int> handle;
  int passed = 0;
  auto body = [&]() -> Task<int> {
    EXPECT_FALSE(cancellationRequested());
    checkCancellation();
    ++passed;
    // The task is running, not suspended, so no hook is set and only the flag changes. The next
    // checkCancellation() throws, which leaves passed at 1.
    handle.cancel();  // e.g. the owner gives up from code the task calls
    EXPECT_TRUE(cancellationRequested()) << "asking does not end the task";
    checkCancellation();
    ++passed;
    co_return 0;
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(passed, 1);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(TaskTest, ChildThatDoesNotSuspendIsNoCancellationPoint) {
  TaskHandle<int> handle;
  std::vector<std::string> seen;
  auto body = [&]() -> Task<int> {
    handle.cancel();
    // The task is already cancelled, but this child finishes in one go, so suspended_ stays false
    // and the 42 is handed back.
    const Counted value = co_await []() -> Task<Counted> { co_return Counted(42); }();
    seen.push_back("result " + std::to_string(value.value));
    try {
      co_await []() -> Task<void> { throw std::out_of_range("child failed"); }();
    } catch (const std::out_of_range&) {
      seen.push_back("child's own error");
    }
    co_await sleep(1s);  // the first real suspension
    seen.push_back("past the sleep");
    co_return value.value;
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(seen, (std::vector<std::string>{"result 42", "child's own error"}));
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(TaskTest, CheckCancellationOutsideATaskDoesNothing) {
  // No task is being resumed here, so TaskRoot::current() is null.
  EXPECT_NO_THROW(checkCancellation());
  EXPECT_FALSE(cancellationRequested());
}

TEST_F(TaskTest, CancelledBeforeFirstTurnNeverRunsBody) {
  bool started = false;
  auto body = [&]() -> Task<Counted> {
    started = true;
    co_return Counted(1);
  };
  TaskHandle<Counted> handle = spawn(loop, body());
  // The first turn is posted but has not run, and no hook exists yet. run() later finds the flag,
  // stores CancellationError and finishes without resuming the frame.
  handle.cancel();
  loop.runUntilIdle();
  EXPECT_FALSE(started);
  ASSERT_TRUE(handle.done());
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(TaskTest, DestroyingHandleCancelsAndFreesTheFrame) {
  bool sawCancellation = false;
  auto body = [&]() -> Task<int> {
    Counted local(5);  // lives in the frame
    try {
      co_await sleep(30s);
    } catch (const CancellationError&) {
      sawCancellation = true;
      throw;
    }
    co_return local.value;
  };
  {
    TaskHandle<int> handle = spawn(loop, body());
    // Brings the body as far as its sleep, with `local` alive in the suspended frame.
    loop.runUntilIdle();
    EXPECT_EQ(Counted::live, 1);
  }
  // The dropped handle cancelled the task, and the posted resumption now keeps the root alive.
  // Running it unwinds the body; letting go of it frees the frame.
  loop.runUntilIdle();
  EXPECT_TRUE(sawCancellation);
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(TaskTest, AssigningOverHandleCancelsTheOldTask) {
  int finished = 0;
  auto body = [&](Duration duration) -> Task<void> {
    co_await sleep(duration);
    ++finished;
  };
  TaskHandle<void> handle = spawn(loop, body(10s));
  loop.runUntilIdle();
  handle = spawn(loop, body(20s));
  // Long enough for both sleeps, 10 s and 20 s, so finished would be 2 had the first task not been
  // cancelled.
  loop.advanceBy(30s);
  EXPECT_EQ(finished, 1) << "only the replacement finishes";
  EXPECT_TRUE(handle.done());
  EXPECT_EQ(handle.error(), nullptr);
}

TEST_F(TaskTest, CancelAfterDoneKeepsTheResult) {
  TaskHandle<int> handle = spawn(loop, answer());
  loop.runUntilIdle();
  // cancel() returns early once the task is done, so neither call sets the flag or touches the
  // stored 42.
  handle.cancel();
  handle.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(handle.result(), 42);
}

TEST_F(TaskTest, ResultIsMovedNotCopiedAndFreedWithHandle) {
  auto child = []() -> Task<Counted> { co_return Counted(9); };
  auto parent = [&]() -> Task<Counted> {
    Counted c = co_await child();
    // Naming a local in co_return moves it into the promise, so no copy is made.
    co_return c;
  };
  {
    TaskHandle<Counted> handle = spawn(loop, parent());
    loop.runUntilIdle();
    ASSERT_TRUE(handle.done());
    EXPECT_EQ(handle.result().value, 9);
    // The body's local and the child's frame are gone by now; the value left sits in the promise,
    // whose frame the handle keeps alive.
    EXPECT_EQ(Counted::live, 1) << "only the handle's result is alive";
    EXPECT_EQ(Counted::copies, 0);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(TaskTest, DestroyingLoopWithSuspendedTaskLeaksNothing) {
  auto body = []() -> Task<void> {
    Counted local;
    co_await sleep(100s);
  };
  auto other = std::make_unique<ManualLoop>();
  TaskHandle<void> handle = spawn(*other, body());
  other->runUntilIdle();
  EXPECT_EQ(Counted::live, 1);
  // Has to come before the reset: cancelling posts to the loop, so a handle still holding the task
  // would reach a destroyed loop.
  handle = TaskHandle<void>();  // cancels: the wake-up is now queued on the loop
  other.reset();                // dropping the queue frees the frame
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(TaskTest, LongLoopOfSynchronousChildrenDoesNotGrowTheStack) {
  auto one = []() -> Task<int> { co_return 1; };
  auto body = [&]() -> Task<long> {
    long sum = 0;
    // Each child finishes inside await_suspend(), which returns false, so the parent carries on at
    // the same stack depth. One nested resumption per child would pile up a million levels.
    for (int i = 0; i < 1'000'000; ++i) sum += co_await one();
    co_return sum;
  };
  TaskHandle<long> handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), 1'000'000);
}

}  // namespace
}  // namespace harmonova
