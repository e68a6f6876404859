// The allocation hooks of platform_linux_tests (see testing/allocation_counter.h),
// in the sanitizer builds only: their allocator sees malloc and operator new
// alike, GLib's allocations included (G_SLICE=always-malloc). A plain build
// has no hooks, and the tests that need them skip.
#include "testing/allocation_counter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

const bool installed = [] {
  const bool ok = __sanitizer_install_malloc_and_free_hooks(
                      [](const volatile void*, std::size_t) { harmonova::testing::internal::noteAllocation(); },
                      [](const volatile void*) { harmonova::testing::internal::noteFree(); }) != 0;
  if (ok) harmonova::testing::internal::markHooksInstalled();
  return ok;
}();

}  // namespace

#endif
