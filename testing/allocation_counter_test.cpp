/*
 * Checks that a counter reports what its own thread did between its construction and the reading,
 * with plain new and delete as the events. Each test first asserts that the hooks are linked, as
 * counts stuck at 0 would pass the test about other threads.
 */
#include "testing/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using harmonova::testing::AllocationCounter;

// Keeps the optimiser from eliding a new/delete pair.
template <typename T>
void keep(T* p) {
  asm volatile("" : : "g"(p) : "memory");
}

TEST(AllocationCounter, CountsThisThreadsAllocationsAndFrees) {
  ASSERT_TRUE(AllocationCounter::hooksInstalled());
  AllocationCounter counter;
  auto* value = new int(7);
  keep(value);
  delete value;
  auto buffer = std::make_unique<double[]>(64);
  keep(buffer.get());
  buffer.reset();
  // The int and the array of 64 doubles: one allocation and one free each.
  EXPECT_EQ(counter.allocations(), 2u);
  EXPECT_EQ(counter.frees(), 2u);
}

TEST(AllocationCounter, CountsOnlyWhileArmedAndNests) {
  ASSERT_TRUE(AllocationCounter::hooksInstalled());
  auto* early = new int(1);  // made before arming: not counted
  keep(early);
  AllocationCounter outer;
  {
    AllocationCounter inner;
    delete early;  // freed while armed: counted by both
    EXPECT_EQ(inner.allocations(), 0u);
    EXPECT_EQ(inner.frees(), 1u);
  }
  auto* late = new int(2);
  keep(late);
  delete late;
  // outer saw late's allocation and the frees of both early and late: 1 and 2.
  EXPECT_EQ(outer.allocations(), 1u);
  EXPECT_EQ(outer.frees(), 2u);
}

TEST(AllocationCounter, IgnoresOtherThreads) {
  ASSERT_TRUE(AllocationCounter::hooksInstalled());
  std::atomic<int> phase{0};
  // Started before arming: creating a thread allocates on the creating thread.
  std::thread worker([&phase] {
    while (phase.load() != 1) std::this_thread::yield();
    auto* p = new int(3);
    keep(p);
    delete p;
    phase.store(2);
  });
  {
    AllocationCounter counter;
    // Phase 1 releases the worker and 2 says its pair is done, so both happen while the counter is
    // armed.
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
  }
  worker.join();
}

}  // namespace
