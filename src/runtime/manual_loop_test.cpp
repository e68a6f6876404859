#include "runtime/manual_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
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
    double delay;
  };
  const Timer kTimers[] = {{"c", 3.0}, {"a1", 1.0}, {"b", 2.0}, {"a2", 1.0}, {"zero", 0.0}};
  ManualLoop loop;
  std::vector<std::string> order;
  std::vector<double> firedAt;
  for (const Timer& t : kTimers) {
    loop.schedule(t.delay, [&, name = t.name] {
      order.push_back(name);
      firedAt.push_back(loop.uptime());
    });
  }
  loop.advanceBy(5.0);
  EXPECT_EQ(order, (std::vector<std::string>{"zero", "a1", "a2", "b", "c"}));
  EXPECT_EQ(firedAt, (std::vector<double>{0.0, 1.0, 1.0, 2.0, 3.0})) << "each at its own deadline";
  EXPECT_EQ(loop.uptime(), 5.0);
}

TEST(ManualLoop, PostedWorkRunsBetweenTimersAtTheTimersTime) {
  ManualLoop loop;
  std::vector<std::string> order;
  double postedRanAt = -1;
  loop.schedule(1.0, [&] {
    order.push_back("t1");
    loop.post([&] {
      order.push_back("posted");
      postedRanAt = loop.uptime();
    });
  });
  loop.schedule(2.0, [&] { order.push_back("t2"); });
  loop.advanceBy(2.0);
  EXPECT_EQ(order, (std::vector<std::string>{"t1", "posted", "t2"}));
  EXPECT_EQ(postedRanAt, 1.0);
}

TEST(ManualLoop, TimerScheduledByTimerFiresInTheSameAdvance) {
  ManualLoop loop;
  std::vector<double> firedAt;
  loop.schedule(1.0, [&] {
    firedAt.push_back(loop.uptime());
    loop.schedule(0.5, [&] { firedAt.push_back(loop.uptime()); });
    loop.schedule(5.0, [&] { firedAt.push_back(loop.uptime()); });  // beyond the window
  });
  loop.advanceBy(2.0);
  EXPECT_EQ(firedAt, (std::vector<double>{1.0, 1.5}));
  EXPECT_EQ(loop.pendingTimerCount(), 1u);
  loop.advanceBy(4.0);
  EXPECT_EQ(firedAt, (std::vector<double>{1.0, 1.5, 6.0}));
}

TEST(ManualLoop, AdvanceStopsJustShortOfTheDeadline) {
  ManualLoop loop;
  bool fired = false;
  loop.schedule(15 * 60, [&] { fired = true; });
  loop.advanceBy(15min - 1ms);
  EXPECT_FALSE(fired);
  loop.advanceBy(1ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop.uptime(), 900.0);
}

TEST(ManualLoop, SmallStepsAddUpExactly) {
  ManualLoop loop;
  bool fired = false;
  loop.schedule(1.0, [&] { fired = true; });
  for (int i = 0; i < 9; ++i) loop.advanceBy(0.1);
  EXPECT_FALSE(fired);
  loop.advanceBy(0.1);  // ten 0.1 s steps sum to 0.9999999999999999 in doubles, 1 s in nanoseconds
  EXPECT_TRUE(fired);
  EXPECT_EQ(loop.uptime(), 1.0);
}

TEST(ManualLoop, DelaysOfZeroOrLessFireOnTheNextTurnWithoutMovingTime) {
  const double kDelays[] = {0.0, -5.0, std::nan(""), -INFINITY};
  for (double delay : kDelays) {
    ManualLoop loop;
    loop.advanceBy(1.0);
    bool fired = false;
    loop.schedule(delay, [&] { fired = true; });
    EXPECT_FALSE(fired) << delay;
    loop.runUntilIdle();
    EXPECT_TRUE(fired) << delay;
    EXPECT_EQ(loop.uptime(), 1.0) << delay;
  }
}

TEST(ManualLoop, NegativeAdvanceDoesNotMoveTimeBack) {
  ManualLoop loop;
  loop.advanceBy(2.0);
  loop.advanceBy(-1.0);
  loop.advanceBy(-1s);
  EXPECT_EQ(loop.uptime(), 2.0);
}

TEST(ManualLoop, CancelIsIdempotentAndReleasesTheFunction) {
  ManualLoop loop;
  auto captured = std::make_shared<int>(0);
  bool fired = false;
  TimerHandle handle = loop.schedule(1.0, [&fired, captured] { fired = true; });
  EXPECT_TRUE(handle.pending());
  EXPECT_EQ(captured.use_count(), 2);
  handle.cancel();
  handle.cancel();
  EXPECT_FALSE(handle.pending());
  EXPECT_EQ(captured.use_count(), 1) << "captures go at cancel(), not at the deadline";
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
  loop.advanceBy(2.0);
  EXPECT_FALSE(fired);
  TimerHandle().cancel();  // an empty handle is fine too
}

TEST(ManualLoop, DestroyingHandleDoesNotCancel) {
  ManualLoop loop;
  bool fired = false;
  loop.schedule(1.0, [&] { fired = true; });
  loop.advanceBy(1.0);
  EXPECT_TRUE(fired);
}

TEST(ManualLoop, HandleIsNotPendingAfterFiringOrWhileFiring) {
  ManualLoop loop;
  TimerHandle handle;
  bool pendingInside = true;
  handle = loop.schedule(1.0, [&] { pendingInside = handle.pending(); });
  loop.advanceBy(1.0);
  EXPECT_FALSE(pendingInside);
  EXPECT_FALSE(handle.pending());
  handle.cancel();  // after firing: no effect
}

TEST(ManualLoop, RunUntilWaitsForPostsFromOtherThreads) {
  ManualLoop loop;
  int ran = 0;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&] { ++ran; });
  });
  EXPECT_TRUE(loop.runUntil([&] { return ran == 3; }));
  poster.join();
}

TEST(ManualLoop, RunUntilGivesUpAfterItsRealTimeout) {
  ManualLoop loop;
  EXPECT_FALSE(loop.runUntil([] { return false; }, 10ms));
  EXPECT_EQ(loop.uptime(), 0.0) << "virtual time stays put";
}

TEST(ManualLoop, DestroyingLoopDropsQueuedWorkUnrun) {
  auto captured = std::make_shared<int>(0);
  bool ran = false;
  {
    ManualLoop loop;
    loop.post([&ran, captured] { ran = true; });
    loop.schedule(1.0, [&ran, captured] { ran = true; });
    EXPECT_EQ(captured.use_count(), 3);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace harmonova
