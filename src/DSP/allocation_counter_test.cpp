// The allocation hooks of DSP_tests (see testing/allocation_counter.h), plus a
// test that they see what they must. Kept in this folder's test binary only, so
// no other binary of the project gets a replaced operator new.
#include "testing/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace counting = harmonova::testing::internal;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizer allocators serve malloc and operator new alike and call these
// hooks for both. GCC ships no header declaring the installer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t) { counting::noteAllocation(); }
void onFree(const volatile void*) { counting::noteFree(); }

const bool installed = [] {
  if (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0) {
    counting::markHooksInstalled();
    return true;
  }
  return false;
}();

}  // namespace

#else

// Without a sanitizer: replace the global allocation functions. malloc itself
// is not seen in this build.
namespace {

const bool installed = [] {
  counting::markHooksInstalled();
  return true;
}();

void* countedAllocate(std::size_t size) {
  counting::noteAllocation();
  return std::malloc(size == 0 ? 1 : size);
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment) {
  counting::noteAllocation();
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

void countedFree(void* p) {
  if (!p) return;
  counting::noteFree();
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = countedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return countedAllocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = countedAllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedAllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return countedAllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  countedFree(p);
}

#endif

namespace {

using harmonova::testing::AllocationCounter;

// Keeps the optimiser from eliding a new/delete pair.
template <typename T>
void keep(T* p) {
  asm volatile("" : : "g"(p) : "memory");
}

TEST(AllocationCounter, CountsThisThreadsAllocationsAndFrees) {
  ASSERT_TRUE(installed);
  ASSERT_TRUE(AllocationCounter::hooksInstalled());
  AllocationCounter counter;
  auto* value = new int(7);
  keep(value);
  delete value;
  auto buffer = std::make_unique<double[]>(64);
  keep(buffer.get());
  buffer.reset();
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
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.frees(), 0u);
  }
  worker.join();
}

}  // namespace
