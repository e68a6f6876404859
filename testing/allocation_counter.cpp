#include "testing/allocation_counter.h"

#include <atomic>

namespace harmonova::testing {
namespace {

// Plain thread-locals: the hooks run inside the allocator, where only
// statically allocated thread storage is safe to touch.
thread_local int armedDepth = 0;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;
std::atomic<bool> hooksPresent{false};

}  // namespace

AllocationCounter::AllocationCounter() noexcept
    : allocationsAtStart_(allocationCount), freesAtStart_(freeCount) {
  ++armedDepth;
}

AllocationCounter::~AllocationCounter() { --armedDepth; }

std::size_t AllocationCounter::allocations() const noexcept {
  return allocationCount - allocationsAtStart_;
}

std::size_t AllocationCounter::frees() const noexcept { return freeCount - freesAtStart_; }

bool AllocationCounter::hooksInstalled() noexcept {
  return hooksPresent.load(std::memory_order_acquire);
}

namespace internal {

void noteAllocation() noexcept {
  if (armedDepth > 0) ++allocationCount;
}

void noteFree() noexcept {
  if (armedDepth > 0) ++freeCount;
}

void markHooksInstalled() noexcept { hooksPresent.store(true, std::memory_order_release); }

}  // namespace internal
}  // namespace harmonova::testing
