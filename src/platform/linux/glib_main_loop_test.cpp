/*
 * Exercises the loop against the real clock and real threads, without a fake time source. The
 * tests drive it with runUntil(), whose time limit turns a lost wake-up into a failure instead of
 * a hang. Several of them count the owners of a shared pointer captured by a function, to show
 * that the function was released and not merely left unrun. The last ones run coroutine tasks on
 * the loop, joining timers, posts from workers and cancellation.
 */
#include "platform/linux/glib_main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/run_on_worker.h"
#include "runtime/sleep.h"
#include "runtime/task.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

TEST(GLibMainLoop, PostedFunctionsRunLaterInTheOrderPosted) {
  GLibMainLoop loop;
  std::vector<int> ran;
  loop.post([&] {
    ran.push_back(1);
    // Queued while the current batch runs, so it goes into the next batch: 1 and 2 finish first,
    // then 3.
    loop.post([&] { ran.push_back(3); });  // after everything posted before it
  });
  loop.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(loop.runUntil([&] { return ran.size() == 3; }, 5s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(GLibMainLoop, PostsFromOtherThreadsWakeTheLoop) {
  GLibMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPosts = 200;
  // Sized before the threads start and written just by posted functions, which run on the loop's
  // thread, so it needs no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) loop.post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  // After the joins all 4 * 200 = 800 functions are queued, and none has run because nothing has
  // driven the loop yet.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(loop.runUntil(
      [&] {
        for (const auto& s : seen) {
          if (s.size() != kPosts) return false;
        }
        return true;
      },
      5s));
  // Each thread's posts keep their order.
  for (const auto& s : seen) {
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(GLibMainLoop, TimersFireInDeadlineOrderAfterTheirDelay) {
  GLibMainLoop loop;
  std::vector<std::string> fired;
  // Taken before scheduling, so the time measured to the late timer cannot come out shorter than
  // its delay.
  const Duration start = loop.uptime();
  Duration lateAt{};
  TimerHandle late = loop.schedule(40ms, [&] {
    fired.push_back("late");
    lateAt = loop.uptime();
  });
  // The handles are kept in variables because dropping one cancels its timer.
  TimerHandle tieA = loop.schedule(0ms, [&] { fired.push_back("a"); });
  // The clock may advance between the two calls, giving b a later deadline than a. With equal
  // deadlines the scheduling order decides, so a comes first either way.
  TimerHandle tieB = loop.schedule(-5ms, [&] { fired.push_back("b"); });  // counts as 0: a tie
  TimerHandle early = loop.schedule(10ms, [&] { fired.push_back("early"); });
  EXPECT_TRUE(fired.empty());
  ASSERT_TRUE(loop.runUntil([&] { return fired.size() == 4; }, 5s));
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "early", "late"}));
  EXPECT_GE(lateAt - start, 40ms);
  EXPECT_FALSE(late.pending());
}

TEST(GLibMainLoop, CancelledOrDroppedTimersNeverRunAndLetGoOfTheirFunction) {
  GLibMainLoop loop;
  auto captured = std::make_shared<int>(0);
  bool ran = false;
  TimerHandle cancelled = loop.schedule(5ms, [&ran, captured] { ran = true; });
  { TimerHandle dropped = loop.schedule(5ms, [&ran, captured] { ran = true; }); }
  cancelled.cancel();
  // The remaining owner is the test itself. The loop has not run yet, so the release came from the
  // cancel and from the dropped handle.
  EXPECT_EQ(captured.use_count(), 1);  // both functions released at once
  bool later = false;
  // Due well after the two 5 ms deadlines: once it has fired, a timer that was still active would
  // have run too.
  TimerHandle marker = loop.schedule(20ms, [&] { later = true; });
  ASSERT_TRUE(loop.runUntil([&] { return later; }, 5s));
  EXPECT_FALSE(ran);
}

// A timer whose function is the last owner of the state holding the timer's
// handle, still waiting when the loop goes: released once.
TEST(GLibMainLoop, DestroyingLoopReleasesATimerThatOwnsItsOwnHandle) {
  struct Waiting {
    TimerHandle timer;
  };
  std::weak_ptr<Waiting> left;
  {
    GLibMainLoop loop;
    auto waiting = std::make_shared<Waiting>();
    left = waiting;
    // Closes a cycle: the function owns the state, the state owns the handle, and the handle
    // refers to the timer holding the function. The local pointer goes before the loop does, so
    // the loop's destructor has to break the cycle by cancelling.
    waiting->timer = loop.schedule(1h, [waiting] {});
  }
  EXPECT_TRUE(left.expired());
}

// What the loop still holds when it goes may post or schedule as it is
// released; that goes too, before the loop does.
TEST(GLibMainLoop, DestroyingLoopReleasesWhatReleasedWorkPostsOrSchedules) {
  // Stands for a captured object whose destructor calls back into the loop.
  struct OnExit {
    std::function<void()> fn;
    ~OnExit() { fn(); }
  };
  enum class Held { postThatPosts, timerThatPosts, timerThatSchedules };
  for (const Held held : {Held::postThatPosts, Held::timerThatPosts, Held::timerThatSchedules}) {
    SCOPED_TRACE(static_cast<int>(held));
    auto captured = std::make_shared<int>(0);
    // Declared outside the block because a handle dropped before the loop would cancel its timer
    // early, and the loop's destructor would find nothing to release. Their own destruction must
    // then cope with a loop that is gone.
    TimerHandle timer, scheduledAsItGoes;  // both outlive the loop
    {
      GLibMainLoop loop;
      auto onExit = std::make_shared<OnExit>();
      if (held == Held::timerThatSchedules) {
        onExit->fn = [&, captured] { scheduledAsItGoes = loop.schedule(1h, [captured] {}); };
      } else {
        onExit->fn = [&loop, captured] { loop.post([captured] {}); };
      }
      if (held == Held::postThatPosts) {
        // Moved in, so the loop's function is the last owner and the callback runs during the
        // loop's destruction.
        loop.post([onExit = std::move(onExit)] {});
      } else {
        timer = loop.schedule(1h, [onExit = std::move(onExit)] {});
      }
    }
    // The destructor takes three rounds: the first releases the callback, which posts or
    // schedules; the second releases that; the third finds both queues empty.
    EXPECT_EQ(captured.use_count(), 1);
  }
}

TEST(GLibMainLoop, RunUntilGivesUpAfterItsTimeout) {
  GLibMainLoop loop;
  const Duration start = loop.uptime();
  // The condition never holds, so it is the timeout's own timer that wakes the blocked loop and
  // ends the wait.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 30ms));
  EXPECT_GE(loop.uptime() - start, 30ms);
}

TEST(GLibMainLoop, RunsUntilQuit) {
  GLibMainLoop loop;
  // quit() has to come from inside run(): a GLib loop that is told to quit before it starts runs
  // regardless.
  TimerHandle stop = loop.schedule(5ms, [&] { loop.quit(); });
  loop.run();
  EXPECT_FALSE(stop.pending());
}

// The runtime's tasks on the real loop: a sleep waits real time, a worker's
// result comes back to the loop thread, cancellation ends a sleep early.
Task<std::thread::id> sleepThenWork(Duration pause) {
  // Returns the worker's thread id, so the test can tell that the work left the loop's thread.
  co_await sleep(pause);
  co_return co_await runOnWorker([](const std::atomic<bool>&) { return std::this_thread::get_id(); });
}

TEST(GLibMainLoop, RunsTasksWithSleepsAndWorkers) {
  GLibMainLoop loop;
  const Duration start = loop.uptime();
  TaskHandle<std::thread::id> task = spawn(loop, sleepThenWork(20ms));
  ASSERT_TRUE(loop.runUntil([&] { return task.done(); }, 5s));
  EXPECT_GE(loop.uptime() - start, 20ms);
  EXPECT_NE(task.result(), std::this_thread::get_id());

  // An hour's sleep against a 5 s limit: the task can finish in time just by being cancelled, and
  // the exception from the sleep keeps the worker from being started.
  TaskHandle<std::thread::id> cancelled = spawn(loop, sleepThenWork(1h));
  TimerHandle cancel = loop.schedule(5ms, [&] { cancelled.cancel(); });
  ASSERT_TRUE(loop.runUntil([&] { return cancelled.done(); }, 5s));
  EXPECT_THROW(cancelled.result(), CancellationError);
}

}  // namespace
}  // namespace harmonova
