#include "runtime/cancellation.h"

#include "runtime/task_root.h"

namespace harmonova {

const char* CancellationError::what() const noexcept { return "task cancelled"; }

void checkCancellation() {
  const internal::TaskRoot* root = internal::TaskRoot::current();
  if (root && root->cancelled()) throw CancellationError();
}

}  // namespace harmonova
