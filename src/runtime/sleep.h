// sleep(): waiting inside a task on the loop's clock.
//
// Virtual time under ManualLoop, real monotonic time under the program's loop.
#pragma once

#include <coroutine>

#include "runtime/duration.h"
#include "runtime/main_loop.h"
#include "runtime/task_root.h"

namespace harmonova {

class [[nodiscard]] SleepAwaiter {
 public:
  explicit SleepAwaiter(Duration duration) noexcept : duration_(duration) {}

  bool await_ready() noexcept { return false; }
  template <internal::AnyTaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    return suspend(*h.promise().root, h);
  }
  void await_resume() const;

 private:
  bool suspend(internal::TaskRoot& root, std::coroutine_handle<> h);

  Duration duration_;
  internal::TaskRoot* root_ = nullptr;
  TimerHandle timer_;
};

// sleep()
//
// `co_await sleep(duration)` resumes the task on the loop once `duration` has
// passed (negative counts as 0, still a later turn). Cancellation ends it early:
// the task resumes on the next loop turn and CancellationError is thrown; a task
// already cancelled does not wait at all. Inside a Task only.
//   co_await sleep(500ms);
[[nodiscard]] inline SleepAwaiter sleep(Duration duration) noexcept { return SleepAwaiter(duration); }

}  // namespace harmonova
