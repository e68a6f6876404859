/*
 * Parks a task on a loop timer; whichever comes first, the timer or a cancellation, disarms the
 * other before the frame is resumed.
 */
#include "runtime/sleep.h"

#include <memory>

#include "runtime/cancellation.h"

namespace harmonova {

bool SleepAwaiter::suspend(internal::TaskRoot& root, std::coroutine_handle<> h) {
  root_ = &root;
  // Returning false goes straight on to await_resume(), which throws.
  if (root.cancelled()) return false;
  std::weak_ptr<internal::TaskRoot> weak = root.weak_from_this();
  timer_ = root.loop().schedule(duration_, [weak, h] {
    if (auto r = weak.lock()) {
      r->clearCancelHook();
      r->resume(h);
    }
  });
  root.setCancelHook([this, h] {
    timer_.cancel();
    root_->postResume(h);
  });
  return true;
}

void SleepAwaiter::await_resume() const {
  if (root_->cancelled()) throw CancellationError();
}

}  // namespace harmonova
