#include "runtime/await_callback.h"

namespace harmonova::internal {

void CallbackWait::arm(TaskRoot& root, std::coroutine_handle<> h) {
  root_ = root.weak_from_this();
  h_ = h;
  root.setCancelHook([self = shared_from_this()] { self->settle(); });
}

bool CallbackWait::suspendAfterStart() {
  if (settled_) {
    // Completed inside `start`: go on at once, nothing was posted.
    if (auto root = root_.lock()) root->clearCancelHook();
    return false;
  }
  suspended_ = true;
  return true;
}

void CallbackWait::abandon() noexcept {
  settled_ = true;
  if (auto root = root_.lock()) root->clearCancelHook();
}

void CallbackWait::settle() {
  if (settled_) return;
  settled_ = true;
  auto root = root_.lock();
  if (!root) return;  // the task is gone
  root->clearCancelHook();
  // Before suspension (inside `start`) the awaiter sees settled_ and goes on.
  if (suspended_) root->postResume(h_);
}

}  // namespace harmonova::internal
