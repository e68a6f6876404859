#include "runtime/callback_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/manual_loop.h"

namespace harmonova {
namespace {

TEST(CallbackList, NotifiesInRegistrationOrderUntilTheSubscriptionGoes) {
  CallbackList<int> list;
  std::vector<std::string> calls;
  Subscription a = list.add([&](int v) { calls.push_back("a" + std::to_string(v)); });
  Subscription b = list.add([&](int v) { calls.push_back("b" + std::to_string(v)); });
  list.notify(1);
  a.reset();
  list.notify(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_EQ(list.size(), 1u);
}

TEST(CallbackList, ACallbackRemovedByAnEarlierOneIsSkippedAndOneAddedWaits) {
  CallbackList<> list;
  std::vector<std::string> calls;
  Subscription second;
  Subscription added;
  Subscription first = list.add([&] {
    calls.push_back("first");
    second.reset();
    added = list.add([&] { calls.push_back("added"); });
  });
  second = list.add([&] { calls.push_back("second"); });
  list.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST(CallbackList, APostedNotificationReachesOnlyWhatIsStillRegistered) {
  ManualLoop loop;
  int calls = 0;
  auto list = std::make_unique<CallbackList<>>();
  Subscription kept = list->add([&] { ++calls; });
  Subscription dropped = list->add([&] { calls += 100; });
  loop.post([weak = list->weak()] { CallbackList<>::notify(weak); });
  dropped.reset();
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);

  // The list going first: the post does nothing, and the Subscription outlives it.
  loop.post([weak = list->weak()] { CallbackList<>::notify(weak); });
  list.reset();
  loop.runUntilIdle();
  EXPECT_EQ(calls, 1);
  kept.reset();
  EXPECT_FALSE(kept.active());
}

TEST(CallbackList, PostNotifyCallsLaterWithItsArgumentsAndNothingOnceTheListIsGone) {
  ManualLoop loop;
  std::vector<int> calls;
  auto list = std::make_unique<CallbackList<int>>();
  Subscription s = list->add([&](int v) { calls.push_back(v); });
  list->postNotify(loop, 1);
  EXPECT_TRUE(calls.empty());
  loop.runUntilIdle();
  EXPECT_EQ(calls, std::vector<int>{1});

  list->postNotify(loop, 2);
  list.reset();
  loop.runUntilIdle();
  EXPECT_EQ(calls, std::vector<int>{1});
}

TEST(Subscription, AssigningOverOneUnregistersIt) {
  CallbackList<> list;
  int calls = 0;
  Subscription s = list.add([&] { ++calls; });
  s = list.add([&] { calls += 10; });
  list.notify();
  EXPECT_EQ(calls, 10);
}

}  // namespace
}  // namespace harmonova
