// Counts heap allocations and frees made by the current thread, for tests that
// prove a render-thread function never touches the heap.
//
// The counting itself lives here; the hooks that feed it (allocation_hooks.cpp)
// are the object library harmonova_allocation_hooks, which only the test
// binaries that count link, so no other binary gets a replaced operator new.
// Under AddressSanitizer or ThreadSanitizer the hooks are the sanitizer's malloc
// and free hooks, which see malloc, calloc, realloc, aligned allocations and
// every operator new; in a build without a sanitizer they replace the global
// operator new and delete (malloc itself is then not seen).
//
//   harmonova::testing::AllocationCounter counter;  // armed on this thread
//   HNDSPProcess(engine, left, right, 512, 1);
//   EXPECT_EQ(counter.allocations(), 0u);
#pragma once

#include <cstddef>

namespace harmonova::testing {

// Counts this thread's allocations and frees from construction until
// destruction. Other threads are never counted. Counters may nest; each sees
// the events of its own lifetime. Not movable.
class AllocationCounter {
 public:
  AllocationCounter() noexcept;
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations and frees seen on this thread since construction.
  [[nodiscard]] std::size_t allocations() const noexcept;
  [[nodiscard]] std::size_t frees() const noexcept;

  // True when this binary links the hooks; without them every count stays 0,
  // so a test should assert this first.
  [[nodiscard]] static bool hooksInstalled() noexcept;

 private:
  std::size_t allocationsAtStart_;
  std::size_t freesAtStart_;
};

// For allocation_hooks.cpp only.
namespace internal {

// Called by the hooks, from inside the allocator: must not allocate.
void noteAllocation() noexcept;
void noteFree() noexcept;
void markHooksInstalled() noexcept;

}  // namespace internal
}  // namespace harmonova::testing
