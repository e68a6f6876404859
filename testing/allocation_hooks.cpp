// The hooks that feed AllocationCounter (see allocation_counter.h). Not part of
// harmonova_testing: the object library harmonova_allocation_hooks, linked only
// into the test binaries that count, so no other binary gets them.
#include "testing/allocation_counter.h"

#include <cstddef>

namespace counting = harmonova::testing::internal;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// The sanitizer allocators serve malloc and operator new alike and call these
// hooks for both. GCC ships no header declaring the installer.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t) { counting::noteAllocation(); }
void onFree(const volatile void*) { counting::noteFree(); }

[[maybe_unused]] const bool installed = [] {
  if (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) == 0) return false;
  counting::markHooksInstalled();
  return true;
}();

}  // namespace

#else

#include <cstdlib>
#include <new>

// Without a sanitizer: replace the global allocation functions. malloc itself
// is not seen in this build.
namespace {

[[maybe_unused]] const bool installed = [] {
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
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = countedAllocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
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
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { countedFree(p); }

#endif
