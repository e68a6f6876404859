/*
 * Spawns tasks that await blocking work and checks where the work runs, how its outcome comes back
 * and what stays alive meanwhile. The work runs on real pool threads, so tests wait in
 * loop.runUntil() and use latches to hold the work at a known point; a latch must be released
 * before the wait that depends on it. The fixture resets the Counted tallies before each test and
 * requires none alive afterwards, while its loop still exists.
 */
#include "runtime/run_on_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/counted.h"
#include "runtime/manual_loop.h"
#include "testing/task_errors.h"
#include "runtime/task.h"

namespace harmonova {
namespace {

using testing::Counted;
using testing::isCancellation;

class RunOnWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { Counted::reset(); }
  void TearDown() override { EXPECT_EQ(Counted::live, 0) << "a result or frame leaked"; }

  template <class T>
  void runUntilDone(const TaskHandle<T>& handle) {
    // A task not done within runUntil()'s default of 10 real seconds fails here.
    ASSERT_TRUE(loop.runUntil([&] { return handle.done(); }));
  }

  ManualLoop loop;
};

TEST_F(RunOnWorkerTest, WorkRunsOffTheLoopAndTaskResumesOnTheLoopThread) {
  const std::thread::id loopThread = std::this_thread::get_id();
  // Written on the worker and read once the task is done. The post back to the loop orders the two
  // through the queue's mutex, so a plain variable is enough.
  std::thread::id workThread;
  std::thread::id resumedOn;
  auto body = [&]() -> Task<int> {
    int v = co_await runOnWorker([&](const std::atomic<bool>&) {
      workThread = std::this_thread::get_id();
      return 21;
    });
    resumedOn = std::this_thread::get_id();
    co_return v * 2;
  };
  TaskHandle<int> handle = spawn(loop, body());
  runUntilDone(handle);
  EXPECT_EQ(handle.result(), 42);
  EXPECT_NE(workThread, loopThread);
  EXPECT_EQ(resumedOn, loopThread);
}

TEST_F(RunOnWorkerTest, ErrorOfTheWorkRethrowsInTheTask) {
  auto body = []() -> Task<void> {
    // The worker stores the exception in the job, await_resume() rethrows it in the body, and the
    // task ends with it.
    co_await runOnWorker([](const std::atomic<bool>&) { throw std::runtime_error("disk gone"); });
  };
  TaskHandle<void> handle = spawn(loop, body());
  runUntilDone(handle);
  EXPECT_THROW(handle.result(), std::runtime_error);
}

TEST_F(RunOnWorkerTest, ResultIsMovedIntoTheTask) {
  auto body = []() -> Task<int> {
    Counted c = co_await runOnWorker([](const std::atomic<bool>&) { return Counted(3); });
    co_return c.value;
  };
  TaskHandle<int> handle = spawn(loop, body());
  runUntilDone(handle);
  EXPECT_EQ(handle.result(), 3);
  // The value is built into the job's optional on the worker and moved out in await_resume().
  EXPECT_EQ(Counted::copies, 0);
}

TEST_F(RunOnWorkerTest, CancelSetsTheFlagAndTaskWaitsForTheWorkToReturn) {
  // The first latch tells the test that the work is running; the second keeps it from returning
  // after it has seen the flag.
  std::latch started(1);
  std::latch release(1);
  std::atomic<bool> sawFlag{false};
  std::atomic<bool> workReturned{false};
  bool resumedNormally = false;
  auto body = [&]() -> Task<void> {
    Counted result = co_await runOnWorker([&](const std::atomic<bool>& cancelled) {
      started.count_down();
      cancelled.wait(false);  // woken by the cancellation
      sawFlag = true;
      release.wait();
      workReturned = true;
      return Counted(1);
    });
    resumedNormally = true;
  };
  TaskHandle<void> handle = spawn(loop, body());
  loop.runUntilIdle();
  started.wait();  // a job cancelled before it starts is skipped
  handle.cancel();
  // The work cannot return before release is counted down, so this drain finds no resumption to
  // run.
  loop.runUntilIdle();
  EXPECT_FALSE(handle.done()) << "the task must wait for the work";
  release.count_down();
  runUntilDone(handle);
  EXPECT_TRUE(sawFlag);
  EXPECT_TRUE(workReturned);
  EXPECT_FALSE(resumedNormally);
  EXPECT_TRUE(isCancellation(handle.error()));
  // await_resume() throws before it moves the value out, so the value goes with the job.
  EXPECT_EQ(Counted::live, 0) << "the result was discarded";
}

TEST_F(RunOnWorkerTest, DroppedHandleKeepsTheFrameAliveUntilTheWorkReturns) {
  std::latch release(1);
  auto body = [&]() -> Task<void> {
    // Lives in the coroutine frame, so Counted::live shows whether the frame still exists.
    Counted inFrame;
    std::vector<int> buffer(64, 0);
    co_await runOnWorker([&](const std::atomic<bool>&) {
      release.wait();
      buffer.assign(64, 7);  // writes into the frame: must still exist
    });
  };
  {
    TaskHandle<void> handle = spawn(loop, body());
    // Brings the task to its co_await before the handle goes; from then on the job holds the root,
    // and with it the frame.
    loop.runUntilIdle();
  }
  EXPECT_EQ(Counted::live, 1) << "frame still alive while the work runs";
  release.count_down();
  ASSERT_TRUE(loop.runUntil([] { return Counted::live == 0; }));
}

TEST_F(RunOnWorkerTest, JobCountsAsPendingUntilItsResumptionHasRun) {
  std::latch release(1);
  // Atomic because the test's thread polls it directly, without waiting for the job's post.
  std::atomic<bool> workReturned{false};
  auto body = [&]() -> Task<void> {
    co_await runOnWorker([&](const std::atomic<bool>&) {
      release.wait();
      workReturned = true;
    });
  };
  ASSERT_EQ(workerJobsPending(loop), 0u);
  TaskHandle<void> handle = spawn(loop, body());
  // Reaching the co_await adds the count before the job is handed to the pool, so the next check
  // does not depend on a thread having started.
  loop.runUntilIdle();
  EXPECT_EQ(workerJobsPending(loop), 1u) << "while the work runs";
  release.count_down();
  while (!workReturned) std::this_thread::yield();
  // The work has returned; its resumption may still be on its way to the loop.
  EXPECT_EQ(workerJobsPending(loop), 1u);
  ASSERT_TRUE(loop.runUntil([&] { return workerJobsPending(loop) == 0; }));
  EXPECT_TRUE(handle.done()) << "0 only once the task has resumed";
}

TEST_F(RunOnWorkerTest, AlreadyCancelledTaskDoesNotStartTheWork) {
  std::atomic<bool> ran{false};
  TaskHandle<void> handle;
  auto body = [&]() -> Task<void> {
    // The task cancels itself while it runs. await_suspend() then finds the root cancelled and
    // submits nothing, and await_resume() throws straight away.
    handle.cancel();
    co_await runOnWorker([&](const std::atomic<bool>&) { ran = true; });
  };
  handle = spawn(loop, body());
  loop.runUntilIdle();
  ASSERT_TRUE(handle.done()) << "nothing to wait for";
  EXPECT_TRUE(isCancellation(handle.error()));
  EXPECT_FALSE(ran);
}

TEST_F(RunOnWorkerTest, ManyJobsRunAtTheSameTime) {
  // Each job waits for all the others: a pool of fewer threads would deadlock.
  constexpr int kJobs = 8;
  std::latch allStarted(kJobs);
  auto job = [&]() -> Task<int> {
    co_return co_await runOnWorker([&](const std::atomic<bool>&) {
      allStarted.arrive_and_wait();
      return 1;
    });
  };
  std::vector<TaskHandle<int>> handles;
  // All eight are spawned before the wait, since waiting for the first alone could not end: its
  // work needs the other seven.
  for (int i = 0; i < kJobs; ++i) handles.push_back(spawn(loop, job()));
  ASSERT_TRUE(loop.runUntil([&] {
    for (const auto& h : handles) {
      if (!h.done()) return false;
    }
    return true;
  }));
  for (auto& h : handles) EXPECT_EQ(h.result(), 1);
}

}  // namespace
}  // namespace harmonova
