/*
 * Runs withTimeout() on a loop whose time moves only when a test advances it, so a deadline can be
 * checked to the nanosecond. Several tests spawn parent(), which awaits child() under a limit;
 * both append to one event list, whose order and times show who ended first. Counted objects held
 * in coroutine frames make those frames countable: once the live count is back to zero, the frames
 * holding them are gone.
 */
#include "runtime/timeout.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/counted.h"
#include "runtime/manual_loop.h"
#include "runtime/sleep.h"
#include "testing/task_errors.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using testing::Counted;
using testing::isCancellation;

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::reset(); }
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a value or frame leaked"; }

  // A child that takes `duration` and records how it ended.
  Task<Counted> child(Duration duration) {
    Counted local(7);  // lives in the child's frame
    try {
      co_await sleep(duration);
    } catch (const CancellationError&) {
      // Division by 1s drops the fraction, so events carry whole seconds of loop time.
      events.push_back("child cancelled at " + std::to_string(loop.uptime() / 1s));
      // Without the rethrow the child would run on, record "child done" and return a value despite
      // its cancellation.
      throw;
    }
    events.push_back("child done");
    co_return local;
  }

  // Awaits child(takes) within `limit`, then sleeps 1 s more to show it goes on.
  Task<std::string> parent(Duration limit, Duration takes) {
    std::string outcome;
    try {
      const Counted value = co_await withTimeout(limit, child(takes));
      outcome = "value " + std::to_string(value.value);
    } catch (const TimeoutError&) {
      // Cancellation is not caught here, so it ends the parent without an outcome event.
      outcome = "timed out";
    }
    events.push_back(outcome + " at " + std::to_string(loop.uptime() / 1s));
    co_await sleep(1s);
    co_return outcome;
  }

  ManualLoop loop;
  std::vector<std::string> events;
};

TEST_F(TimeoutTest, ChildInTimeGivesItsResult) {
  TaskHandle<std::string> handle = spawn(loop, parent(25s, 10s));
  // The child takes 10 s and the parent's closing sleep 1 s, so the parent ends at 11 s, well
  // before the 25 s deadline.
  loop.advanceBy(11s);
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), "value 7");
  EXPECT_EQ(events, (std::vector<std::string>{"child done", "value 7 at 10"}));
  EXPECT_EQ(loop.pendingTimerCount(), 0u) << "the deadline's timer is gone";
}

TEST_F(TimeoutTest, ChildErrorIsRethrown) {
  auto failing = []() -> Task<int> {
    co_await sleep(1s);
    throw std::out_of_range("child failed");
  };
  // The coroutine reaches its captures through the lambda object, so body and failing are named
  // locals that outlive the handle.
  auto body = [&]() -> Task<void> { (void)co_await withTimeout(5s, failing()); };
  TaskHandle<void> handle = spawn(loop, body());
  loop.advanceBy(1s);
  ASSERT_TRUE(handle.done());
  EXPECT_THROW(handle.result(), std::out_of_range);
}

TEST_F(TimeoutTest, LimitCancelsOnlyTheChildAndWaitsForItToUnwind) {
  TaskHandle<std::string> handle = spawn(loop, parent(25s, 60s));
  // One nanosecond short of the limit nothing may have happened; the next step lands exactly on
  // it.
  loop.advanceBy(25s - 1ns);
  EXPECT_TRUE(events.empty());
  loop.advanceBy(1ns);
  EXPECT_EQ(events, (std::vector<std::string>{"child cancelled at 25", "timed out at 25"}))
      << "the child has finished before the parent goes on";
  EXPECT_EQ(Counted::live, 0) << "the child's frame is gone";
  loop.advanceBy(1s);
  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), "timed out") << "the awaiting task itself was not cancelled";
}

TEST_F(TimeoutTest, OuterCancellationIsNoTimeout) {
  TaskHandle<std::string> handle = spawn(loop, parent(25s, 60s));
  loop.advanceBy(10s);
  handle.cancel();
  EXPECT_TRUE(events.empty()) << "cancel() resumes nothing inline";
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_TRUE(isCancellation(handle.error()));
  EXPECT_EQ(events, (std::vector<std::string>{"child cancelled at 10"})) << "no TimeoutError was seen";
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(TimeoutTest, AlreadyCancelledTaskDoesNotStartTheChild) {
  // Declared before body so that the task can cancel itself; it is assigned before the loop runs.
  TaskHandle<void> handle;
  bool started = false;
  auto never = [&]() -> Task<int> {
    started = true;
    co_return 1;
  };
  auto body = [&]() -> Task<void> {
    // Cancellation is requested while the task is running, so withTimeout() is entered with the
    // request already made.
    handle.cancel();
    (void)co_await withTimeout(5s, never());
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done());
  EXPECT_FALSE(started);
  EXPECT_TRUE(isCancellation(handle.error()));
}

TEST_F(TimeoutTest, DroppingTheHandleWhileWaitingFreesBothTasks) {
  {
    TaskHandle<std::string> handle = spawn(loop, parent(25s, 60s));
    loop.advanceBy(1s);
    // The one live object is the child's local; the parent has received no value yet.
    EXPECT_EQ(Counted::live, 1);
  }
  loop.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"child cancelled at 1"}));
  EXPECT_EQ(Counted::live, 0);
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST_F(TimeoutTest, DestroyingTheLoopWhileTheChildUnwindsLeaksNothing) {
  // A loop of its own, because the test destroys it before the fixture ends.
  auto other = std::make_unique<ManualLoop>();
  auto body = []() -> Task<void> {
    (void)co_await withTimeout(25s, []() -> Task<Counted> {
      Counted local;
      co_await sleep(60s);
      co_return local;
    }());
  };
  TaskHandle<void> handle = spawn(*other, body());
  other->advanceBy(1s);
  handle = TaskHandle<void>();  // the child's wake-up is now queued; it holds the parent
  other.reset();                // dropping the queue frees both frames
  EXPECT_EQ(Counted::live, 0);
}

}  // namespace
}  // namespace harmonova
