/*
 * Reads the current thread's task root and reports its cancelled state as a bool or a
 * CancellationError; without a root, neither reports anything.
 */
#include "runtime/cancellation.h"

#include "runtime/task_root.h"

namespace harmonova {

const char* CancellationError::what() const noexcept { return "task cancelled"; }

bool cancellationRequested() noexcept {
  const internal::TaskRoot* root = internal::TaskRoot::current();
  return root && root->cancelled();
}

void checkCancellation() {
  if (cancellationRequested()) throw CancellationError();
}

}  // namespace harmonova
