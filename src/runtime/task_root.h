// Internal plumbing shared by Task, TaskHandle and the runtime's awaitables.
//
// A spawned task and every child it awaits share one TaskRoot: the loop they run
// on, the cancellation flag and the hook that wakes the one suspended awaitable
// when the task is cancelled. Not for use outside src/runtime.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace harmonova {
class MainLoop;
}

namespace harmonova::internal {

struct TaskPromiseBase;

// Ownership: the TaskHandle and every pending resumption (a posted function, a
// running worker job) hold it by shared_ptr; timers and callbacks hold a weak_ptr,
// so a task nobody waits for goes away. It owns the top coroutine frame, which in
// turn owns the frames of the children it awaits. Main loop only.
class TaskRoot : public std::enable_shared_from_this<TaskRoot> {
 public:
  TaskRoot(MainLoop& loop, std::coroutine_handle<> frame, TaskPromiseBase& promise);
  ~TaskRoot();
  TaskRoot(const TaskRoot&) = delete;
  TaskRoot& operator=(const TaskRoot&) = delete;

  // The root that is running on this thread right now, or null.
  [[nodiscard]] static const TaskRoot* current() noexcept;

  [[nodiscard]] MainLoop& loop() const noexcept { return loop_; }
  [[nodiscard]] bool cancelled() const noexcept { return cancelled_; }
  [[nodiscard]] bool done() const noexcept { return done_; }

  // Posts the first resumption of the top frame.
  void start();
  // Sets the flag and runs the suspended awaitable's hook, once. No-op once done.
  void cancel();
  // A suspended awaitable registers how to wake it early; cleared when it resumes.
  void setCancelHook(std::function<void()> hook);
  void clearCancelHook() noexcept;

  // Resumes `h` (a frame of this task) now, with current() set to this root.
  void resume(std::coroutine_handle<> h);
  // Resumes `h` on a later loop turn, keeping this root alive until then.
  void postResume(std::coroutine_handle<> h);

  // Called once the task is done (by finish() or a cancellation before the
  // first turn); withTimeout() waits on it. At most one; replaces the last.
  void setDoneHook(std::function<void()> hook);

  // Called by the top frame at its final suspension.
  void finish() noexcept;

 private:
  void run();

  MainLoop& loop_;
  std::coroutine_handle<> frame_;
  TaskPromiseBase& promise_;
  std::function<void()> cancelHook_;
  std::function<void()> doneHook_;
  bool cancelled_ = false;
  bool done_ = false;
};

// What every Task promise has in common; awaitables reach the root through it.
struct TaskPromiseBase {
  TaskRoot* root = nullptr;
  std::coroutine_handle<> continuation;  // the awaiting parent; null for a top frame
  // True while the parent's co_await is still running the child's first stretch.
  bool runningInParent = false;
  std::exception_ptr error;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      TaskPromiseBase& p = h.promise();
      // Finished without suspending: back into the parent's co_await, which goes
      // on without suspending (no stack growth even where the compiler does not
      // turn symmetric transfer into a tail call).
      if (p.runningInParent) return std::noop_coroutine();
      if (p.continuation) return p.continuation;  // symmetric transfer to the parent
      p.root->finish();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

// The promise types the runtime's awaitables accept: only Task bodies.
template <class P>
concept AnyTaskPromise = std::derived_from<P, TaskPromiseBase>;

}  // namespace harmonova::internal
