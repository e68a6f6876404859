/*
 * Drives a ManualLoop from the test's own thread and checks order, virtual time and ownership. The
 * timing tests schedule functions that record into locals, advance the clock and compare the
 * record with what was expected. Handles are kept in variables because a dropped handle cancels
 * its timer. The ownership tests watch captures through shared and weak pointers, and the
 * runUntil() tests are the ones that wait in real time.
 */
#include "runtime/manual_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harmonova {
namespace {

using namespace std::chrono_literals;

TEST(ManualLoop, PostRunsLaterInFifoOrderIncludingNestedPosts) {
  ManualLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("a");
    loop.post([&] { order.push_back("a2"); });  // queued behind b
  });
  loop.post([&] { order.push_back("b"); });
  EXPECT_TRUE(order.empty()) << "post never runs inline";
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "a2"}));
}

TEST(ManualLoop, TimersFireInDeadlineOrderTiesInSchedulingOrder) {
  struct Timer {
    const char* name;
    Duration delay;
  };
  // Neither the order of scheduling nor the order of names gives the expected sequence, and two
  // timers tie at 1s.
  const Timer kTimers[] = {{"c", 3s}, {"a1", 1s}, {"b", 2s}, {"a2", 1s}, {"zero", 0s}};
  ManualLoop loop;
  std::vector<std::string> order;
  std::vector<Duration> firedAt;
  // Holds the handles through advanceBy(); one dropped in the loop below would cancel its timer at
  // once.
  std::vector<TimerHandle> timers;
  for (const Timer& t : kTimers) {
    timers.push_back(loop.schedule(t.delay, [&, name = t.name] {
      order.push_back(name);
      firedAt.push_back(loop.uptime());
    }));
  }
  loop.advanceBy(5s);
  EXPECT_EQ(order, (std::vector<std::string>{"zero", "a1", "a2", "b", "c"}));
  EXPECT_EQ(firedAt, (std::vector<Duration>{0s, 1s, 1s, 2s, 3s})) << "each at its own deadline";
  EXPECT_EQ(loop.uptime(), 5s);
}

TEST(ManualLoop, PostedWorkRunsBetweenTimersAtTheTimersTime) {
  ManualLoop loop;
  std::vector<std::string> order;
  // A time the loop never shows, so a posted function that did not run cannot pass the check.
  Duration postedRanAt = -1s;
  TimerHandle first = loop.schedule(1s, [&] {
    order.push_back("t1");
    loop.post([&] {
      order.push_back("posted");
      postedRanAt = loop.uptime();
    });
  });
  TimerHandle second = loop.schedule(2s, [&] { order.push_back("t2"); });
  // Both timers fall due in this one advance. The queue is drained after t1 and before the next
  // timer is taken, so the posted function sees 1s and not 2s.
  loop.advanceBy(2s);
  EXPECT_EQ(order, (std::vector<std::string>{"t1", "posted", "t2"}));
  EXPECT_EQ(postedRanAt, 1s);
}

TEST(ManualLoop, TimerScheduledByTimerFiresInTheSameAdvance) {
  ManualLoop loop;
  std::vector<Duration> firedAt;
  // Declared outside the callback, because as its locals they would cancel both timers on return.
  TimerHandle inner, beyond;
  TimerHandle outer = loop.schedule(1s, [&] {
    firedAt.push_back(loop.uptime());
    inner = loop.schedule(500ms, [&] { firedAt.push_back(loop.uptime()); });
    beyond = loop.schedule(5s, [&] { firedAt.push_back(loop.uptime()); });  // beyond the window
  });
  // The inner timer is due at 1s + 500ms = 1.5s, inside this advance. The other is due at 1s + 5s
  // = 6s, which the next advance reaches exactly from 2s.
  loop.advanceBy(2s);
  EXPECT_EQ(firedAt, (std::vector<Duration>{1s, 1500ms}));
  EXPECT_EQ(loop.pendingTimerCount(), 1u);
  loop.advanceBy(4s);
  EXPECT_EQ(firedAt, (std::vector<Duration>{1s, 1500ms, 6s}));
}

TEST(ManualLoop, TellsHowLongUntilTheNextTimer) {
  ManualLoop loop;
  EXPECT_EQ(loop.nextTimerDelay(), std::nullopt);
  TimerHandle late = loop.schedule(12s, [] {});
  TimerHandle early = loop.schedule(2500ms, [] {});
  EXPECT_EQ(loop.nextTimerDelay(), 2500ms);
  early.cancel();  // a cancelled timer no longer counts
  EXPECT_EQ(loop.nextTimerDelay(), 12s);
  // The delay counts from the current virtual time, so 12s less the 2s passed leaves 10s.
  loop.advanceBy(2s);
  EXPECT_EQ(loop.nextTimerDelay(), 10s);
  loop.advanceBy(10s);
  EXPECT_EQ(loop.nextTimerDelay(), std::nullopt);
}

TEST(ManualLoop, AdvanceStopsJustShortOfTheDeadline) {
  ManualLoop loop;
  bool fired = false;
  TimerHandle timer = loop.schedule(15min, [&] { fired = true; });
  // A timer fires once the target reaches its deadline: 899.999s is too early, 900s is enough.
  loop.advanceBy(15min - 1ms);
  EXPECT_FALSE(fired);
  loop.advanceBy(1ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop.uptime(), 900s);
}

TEST(ManualLoop, SmallStepsAddUpExactly) {
  ManualLoop loop;
  bool fired = false;
  TimerHandle timer = loop.schedule(1s, [&] { fired = true; });
  // Each step is exactly 100,000,000 ns, so nine of them stop at 900,000,000 and the tenth meets
  // the deadline.
  for (int i = 0; i < 9; ++i) loop.advanceBy(durationFromSeconds(0.1));
  EXPECT_FALSE(fired);
  loop.advanceBy(durationFromSeconds(0.1));  // ten 0.1 s steps sum to 0.9999999999999999 in doubles, 1 s in nanoseconds
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop.uptime(), 1s);
}

TEST(ManualLoop, DelaysOfZeroOrLessFireOnTheNextTurnWithoutMovingTime) {
  // NaN converts to 0 and -INFINITY to Duration::min(). schedule() raises negative delays to 0, so
  // each deadline is the current time.
  const double kDelays[] = {0.0, -5.0, std::nan(""), -INFINITY};
  for (double delay : kDelays) {
    ManualLoop loop;
    // Moves the clock off 0, so the last check can tell an unchanged clock from a reset one.
    loop.advanceBy(1s);
    bool fired = false;
    TimerHandle timer = loop.schedule(durationFromSeconds(delay), [&] { fired = true; });
    EXPECT_FALSE(fired) << delay;
    loop.runUntilIdle();
    EXPECT_TRUE(fired) << delay;
    EXPECT_EQ(loop.uptime(), 1s) << delay;
  }
}

TEST(ManualLoop, NegativeAdvanceDoesNotMoveTimeBack) {
  ManualLoop loop;
  loop.advanceBy(2s);
  loop.advanceBy(durationFromSeconds(-1.0));
  loop.advanceBy(-1s);
  EXPECT_EQ(loop.uptime(), 2s);
}

TEST(ManualLoop, CancelIsIdempotentAndReleasesTheFunction) {
  ManualLoop loop;
  auto captured = std::make_shared<int>(0);
  bool fired = false;
  TimerHandle handle = loop.schedule(1s, [&fired, captured] { fired = true; });
  EXPECT_TRUE(handle.pending());
  // One reference is the local, the other sits in the function held by the slot.
  EXPECT_EQ(captured.use_count(), 2);
  handle.cancel();
  handle.cancel();
  EXPECT_FALSE(handle.pending());
  EXPECT_EQ(captured.use_count(), 1) << "captures go at cancel(), not at the deadline";
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
  loop.advanceBy(2s);
  EXPECT_FALSE(fired);
  TimerHandle().cancel();  // an empty handle is fine too
}

TEST(ManualLoop, DestroyingOrAssigningOverTheHandleCancels) {
  ManualLoop loop;
  auto captured = std::make_shared<int>(0);
  std::vector<std::string> fired;
  {
    // Its destructor empties the slot, which frees the captured reference even though the loop's
    // map still holds the slot.
    TimerHandle dropped = loop.schedule(1s, [&fired, captured] { fired.push_back("dropped"); });
  }
  EXPECT_EQ(captured.use_count(), 1) << "the function goes with its handle";
  TimerHandle replaced = loop.schedule(1s, [&] { fired.push_back("replaced"); });
  // Move assignment cancels the old slot before it takes the new one.
  replaced = loop.schedule(1s, [&] { fired.push_back("replacement"); });
  // A move hands the slot over without cancelling it, so the replacement still fires.
  TimerHandle moved = std::move(replaced);
  loop.advanceBy(1s);
  EXPECT_EQ(fired, (std::vector<std::string>{"replacement"}));
}

TEST(ManualLoop, HandleIsNotPendingAfterFiringOrWhileFiring) {
  ManualLoop loop;
  TimerHandle handle;
  bool pendingInside = true;
  // fire() empties the slot before it calls the function, so pending() is already false in here.
  handle = loop.schedule(1s, [&] { pendingInside = handle.pending(); });
  loop.advanceBy(1s);
  EXPECT_FALSE(pendingInside);
  EXPECT_FALSE(handle.pending());
  handle.cancel();  // after firing: no effect
}

// A timer's function may own what cancels that very timer as it goes (a
// component holding the handle, a guard): it is still released exactly once,
// however the timer ends.
TEST(ManualLoop, FunctionWhoseCaptureCancelsItsOwnTimerGoesOnce) {
  // Destroying the function runs this destructor, which calls cancel() again on the slot being
  // emptied.
  struct CancelsOnExit {
    TimerHandle* timer;
    ~CancelsOnExit() { timer->cancel(); }
  };
  enum class End { cancel, assign, drop, fire, loopGoes };
  for (const End end : {End::cancel, End::assign, End::drop, End::fire, End::loopGoes}) {
    SCOPED_TRACE(static_cast<int>(end));
    // Weak, so it shows when the function's capture is gone without keeping it alive.
    std::weak_ptr<CancelsOnExit> guard;
    {
      // Outlives the loop's block, so in the loopGoes case the guard's pointer still leads to a
      // live handle when the loop is destroyed.
      std::optional<TimerHandle> handle(std::in_place);
      {
        ManualLoop loop;
        auto owned = std::make_shared<CancelsOnExit>(CancelsOnExit{&*handle});
        guard = owned;
        *handle = loop.schedule(1s, [owned = std::move(owned)] {});
        switch (end) {
          case End::cancel: handle->cancel(); break;
          case End::assign: *handle = TimerHandle(); break;
          case End::drop: handle.reset(); break;
          case End::fire: loop.advanceBy(1s); break;
          case End::loopGoes: break;
        }
        // With loopGoes nothing has ended the timer yet; the guard goes when this block destroys
        // the loop.
        if (end != End::loopGoes) {
          EXPECT_TRUE(guard.expired());
        }
      }
      EXPECT_TRUE(guard.expired());
    }
  }
}

// As a fake transfer's wait does: the timer's function is the last owner of
// the state that holds the timer's handle, and the loop goes first.
TEST(ManualLoop, DestroyingLoopReleasesATimerThatOwnsItsOwnHandle) {
  struct Waiting {
    TimerHandle timer;
  };
  std::weak_ptr<Waiting> left;
  {
    ManualLoop loop;
    auto waiting = std::make_shared<Waiting>();
    left = waiting;
    // This closes a cycle: the state holds the handle, its slot holds the function, and the
    // function holds the state. The loop's destructor breaks it by emptying the slot.
    waiting->timer = loop.schedule(1h, [waiting] {});
  }
  EXPECT_TRUE(left.expired());
}

TEST(ManualLoop, RunUntilWaitsForPostsFromOtherThreads) {
  ManualLoop loop;
  int ran = 0;
  std::thread poster([&] {
    // The other thread only posts. The increments run inside runUntil() on the test's thread, so
    // ran needs no atomic.
    for (int i = 0; i < 3; ++i) loop.post([&] { ++ran; });
  });
  EXPECT_TRUE(loop.runUntil([&] { return ran == 3; }));
  poster.join();
}

TEST(ManualLoop, RunUntilGivesUpAfterItsRealTimeout) {
  ManualLoop loop;
  // Nothing is posted, so the wait lasts the full 10ms and done() is then asked a last time.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
  EXPECT_EQ(loop.uptime(), 0s) << "virtual time stays put";
}

TEST(ManualLoop, DestroyingLoopDropsQueuedWorkUnrun) {
  auto captured = std::make_shared<int>(0);
  bool ran = false;
  TimerHandle timer;  // outlives the loop
  {
    ManualLoop loop;
    loop.post([&ran, captured] { ran = true; });
    timer = loop.schedule(1s, [&ran, captured] { ran = true; });
    // The local, the queued function and the timer's function hold one reference each.
    EXPECT_EQ(captured.use_count(), 3);
  }
  EXPECT_FALSE(ran);
  // The surviving handle still shares its slot, but the loop's destructor has emptied it.
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace harmonova
