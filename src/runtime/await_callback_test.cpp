/*
 * Drives tasks on a manual loop and completes, cancels or fails their awaited callback at chosen
 * moments. The first runUntilIdle brings the task to its co_await. A later completion or cancel
 * only posts a resume, so another runUntilIdle is needed before the outcome can be read. The order
 * of these calls is what sets the cases apart.
 */
#include "runtime/await_callback.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "testing/counted.h"
#include "runtime/manual_loop.h"
#include "testing/task_errors.h"
#include "runtime/task.h"

namespace harmonova {
namespace {

using testing::Counted;
using testing::isCancellation;

// An operation that keeps its completion for the test to call, as a platform
// object (cookie store, save dialog) would.
class PendingOperation {
 public:
  template <class T>
  Task<T> await() {
    co_return co_await awaitCallback<T>([this](std::function<void(T)> done) {
      ++starts;
      // Takes an int whatever T is, and builds the T only when called. The completion is copied
      // and not used up, so a test can call it repeatedly.
      stored = [done](int v) { done(T(v)); };
    });
  }
  std::function<void(int)> stored;
  int starts = 0;
};

class AwaitCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::reset(); }
  // Runs after the test's local handles are destroyed but while op still holds its completion.
  // Zero therefore also proves that a kept completion holds on to no value.
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a value or frame leaked"; }

  ManualLoop loop;
  PendingOperation op;
};

TEST_F(AwaitCallbackTest, LaterCompletionResumesTheTaskOnTheNextTurn) {
  TaskHandle<int> handle = spawn(loop, op.await<int>());
  loop.runUntilIdle();
  ASSERT_EQ(op.starts, 1);
  op.stored(5);
  EXPECT_FALSE(handle.done()) << "the completion must not resume the task inline";
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), 5);
}

TEST_F(AwaitCallbackTest, CompletionInsideStartGoesOnAtOnce) {
  int turnsAfter = 0;
  auto body = [&]() -> Task<std::string> {
    // The wait is settled before suspendAfterStart looks at it, so the coroutine does not suspend
    // and no resume is posted.
    std::string s = co_await awaitCallback<std::string>(
        [](std::function<void(std::string)> done) { done("inline"); });
    loop.post([&] { ++turnsAfter; });
    co_return s;
  };
  TaskHandle<std::string> handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), "inline");
  EXPECT_EQ(turnsAfter, 1);
}

TEST_F(AwaitCallbackTest, OnlyTheFirstCompletionCounts) {
  TaskHandle<int> handle = spawn(loop, op.await<int>());
  loop.runUntilIdle();
  op.stored(1);
  // Arrives while the value 1 still waits to be picked up. The completion checks settled() before
  // storing, so 2 cannot overwrite it; 3 comes after the task has ended.
  op.stored(2);
  loop.runUntilIdle();
  op.stored(3);
  loop.runUntilIdle();
  EXPECT_EQ(handle.result(), 1);
}

TEST_F(AwaitCallbackTest, CancelWhileWaitingEndsTheTaskAndIgnoresLateCompletion) {
  TaskHandle<Counted> handle = spawn(loop, op.await<Counted>());
  loop.runUntilIdle();
  handle.cancel();
  EXPECT_FALSE(handle.done()) << "cancel() does not resume inline";
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_TRUE(isCancellation(handle.error()));
  op.stored(4);  // late: dropped
  loop.runUntilIdle();
  EXPECT_EQ(Counted::live, 0);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(AwaitCallbackTest, CompletionAfterCancelButBeforeResumeIsDiscarded) {
  TaskHandle<Counted> handle = spawn(loop, op.await<Counted>());
  loop.runUntilIdle();
  handle.cancel();
  // The cancel hook has already settled the wait, so this value is dropped before it reaches the
  // shared state.
  op.stored(4);
  loop.runUntilIdle();
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(AwaitCallbackTest, CancelAfterCompletionButBeforeResumeStillCancels) {
  TaskHandle<Counted> handle = spawn(loop, op.await<Counted>());
  loop.runUntilIdle();
  op.stored(4);
  // The value is already stored and the resume posted. await_resume checks for cancellation first,
  // clears the value and throws.
  handle.cancel();
  loop.runUntilIdle();
  EXPECT_TRUE(isCancellation(handle.error()));
  EXPECT_EQ(Counted::live, 0) << "discarded at once, though the operation keeps `done`";
}

TEST_F(AwaitCallbackTest, CompletionOutlivingTheTaskIsSafe) {
  {
    TaskHandle<int> handle = spawn(loop, op.await<int>());
    loop.runUntilIdle();
  }  // never completed; dropping the handle cancels
  loop.runUntilIdle();
  // The completion shares ownership of the wait's state and reaches the task only through a weak
  // pointer, so it touches no freed memory.
  op.stored(9);  // the task and its frame are gone
  loop.runUntilIdle();
  EXPECT_EQ(op.starts, 1);
}

TEST_F(AwaitCallbackTest, AlreadyCancelledTaskDoesNotStartTheOperation) {
  // Declared before the body so that the task can cancel itself. This needs the body to start in
  // runUntilIdle, after spawn's result has been assigned.
  TaskHandle<int> handle;
  auto body = [&]() -> Task<int> {
    handle.cancel();
    co_return co_await op.await<int>();
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  EXPECT_EQ(op.starts, 0);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(AwaitCallbackTest, CancelInsideStartEndsTheTaskWithoutADoubleResume) {
  TaskHandle<void> handle;
  int after = 0;
  auto body = [&]() -> Task<void> {
    co_await awaitCallback<void>([&](std::function<void()> done) {
      // Settles the wait before the task has suspended, so no resume is posted. await_suspend then
      // returns false and await_resume throws, which continues the coroutine exactly once.
      handle.cancel();
      done();  // ignored: cancellation came first
    });
    ++after;
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(AwaitCallbackTest, ExceptionFromStartRethrowsInTheTask) {
  std::function<void()> kept;
  auto body = [&]() -> Task<void> {
    co_await awaitCallback<void>([&](std::function<void()> done) {
      // Copied out before the throw. The awaiter abandons the wait on an exception, which marks it
      // settled, so the later call finds nothing to do.
      kept = done;
      throw std::invalid_argument("refused");
    });
  };
  TaskHandle<void> handle = spawn(loop, body());
  loop.runUntilIdle();
  EXPECT_THROW(handle.result(), std::invalid_argument);
  kept();  // a completion after the failure is ignored
  loop.runUntilIdle();
}

TEST_F(AwaitCallbackTest, VoidCompletionResumesTheTask) {
  std::function<void()> done;
  auto body = [&]() -> Task<int> {
    // With void there is no value to store; the call just settles the wait and posts the resume.
    co_await awaitCallback<void>([&](std::function<void()> d) { done = std::move(d); });
    co_return 1;
  };
  TaskHandle<int> handle = spawn(loop, body());
  loop.runUntilIdle();
  EXPECT_FALSE(handle.done());
  done();
  loop.runUntilIdle();
  EXPECT_EQ(handle.result(), 1);
}

}  // namespace
}  // namespace harmonova
