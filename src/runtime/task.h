// Tasks: C++20 coroutines that run on the main loop.
//
//   // Starts on a later loop turn. Cancellation points: every co_await and
//   // checkCancellation().
//   Task<int> countDown(int from) {
//     for (int i = from; i > 0; --i) co_await sleep(1s);
//     co_return from;
//   }
//   TaskHandle<int> handle = spawn(loop, countDown(3));   // owner keeps the handle
//
// A Task<T> is lazy: its body runs only once it is spawned or awaited. spawn()
// hands it to the loop; the body starts on a later loop turn, never inside
// spawn(). Awaiting a child Task (`co_await child()`) runs the child at once and
// gives its result or rethrows its error; the child shares the parent's
// cancellation. A child that finishes without suspending returns straight into
// the parent's co_await, one that suspended hands back by symmetric transfer, so
// long loops of synchronous children do not grow the stack.
//
// Cancellation lands where the task really suspends: co_await of sleep(),
// runOnWorker(), awaitCallback() or withTimeout() throws CancellationError if the
// task was cancelled (before it suspends or when it resumes), and so does the
// co_await of a child Task that suspended on the way; checkCancellation() throws
// it in between. A child that finishes without suspending is no cancellation
// point: its result or error comes back as it is. Inside a Task, co_await only
// these runtime awaitables.
//
// Main loop only, all of it.
#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/main_loop.h"
#include "runtime/task_root.h"

namespace harmonova {

template <class T = void>
class Task;

namespace internal {

template <class T>
struct TaskPromiseOf : TaskPromiseBase {
  std::optional<T> value;

  Task<T> get_return_object() noexcept;
  template <class U>
    requires std::constructible_from<T, U&&>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
};

template <>
struct TaskPromiseOf<void> : TaskPromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
};

}  // namespace internal

// Task<T>
//
// Owns its coroutine frame until spawned; move-only. Await it as an rvalue:
// `co_await child()` or `co_await std::move(task)`. Destroying a Task that never
// ran destroys the body without running it.
template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "a Task returns a value");

 public:
  using promise_type = internal::TaskPromiseOf<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) noexcept : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  class Awaiter {
   public:
    explicit Awaiter(Handle child) noexcept : child_(child) {}
    bool await_ready() noexcept { return false; }
    template <internal::AnyTaskPromise P>
    bool await_suspend(std::coroutine_handle<P> parent) noexcept {
      root_ = parent.promise().root;
      internal::TaskPromiseBase& child = child_.promise();
      child.root = root_;
      child.continuation = parent;
      child.runningInParent = true;
      child_.resume();
      child.runningInParent = false;
      // Done already: go on at once. Otherwise the child resumes the parent by
      // symmetric transfer when it finishes.
      suspended_ = !child_.done();
      return suspended_;
    }
    T await_resume() {
      if (child_.promise().error) std::rethrow_exception(child_.promise().error);
      // Only a child that really suspended is a cancellation point; one that
      // finished in one go hands its result back even to a cancelled task.
      if (suspended_ && root_->cancelled()) throw CancellationError();
      if constexpr (!std::is_void_v<T>) return std::move(*child_.promise().value);
    }

   private:
    Handle child_;
    internal::TaskRoot* root_ = nullptr;
    bool suspended_ = false;
  };

  Awaiter operator co_await() && noexcept {
    assert(h_ && "awaiting an empty Task");
    return Awaiter(h_);
  }

  // For spawn(): hands over the frame.
  Handle release() noexcept { return std::exchange(h_, {}); }

 private:
  Handle h_;
};

namespace internal {
template <class T>
Task<T> TaskPromiseOf<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromiseOf<T>>::from_promise(*this));
}
inline Task<void> TaskPromiseOf<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromiseOf<void>>::from_promise(*this));
}
}  // namespace internal

// TaskHandle<T>
//
// Owns a spawned task. Destroying, or assigning over, a handle cancels its task;
// the task then unwinds on later loop turns (it still waits for a running worker
// job) and frees itself. Results are read here once done(). Main loop only; the
// loop must outlive the handle.
template <class T = void>
class [[nodiscard]] TaskHandle {
 public:
  TaskHandle() = default;
  TaskHandle(std::shared_ptr<internal::TaskRoot> root,
             std::coroutine_handle<internal::TaskPromiseOf<T>> frame) noexcept
      : root_(std::move(root)), frame_(frame) {}
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      root_ = std::move(other.root_);
      frame_ = std::exchange(other.frame_, {});
    }
    return *this;
  }
  ~TaskHandle() { cancel(); }

  // Asks the task to stop: it sees CancellationError at its next suspension.
  // Idempotent; no-op on an empty handle or a finished task.
  void cancel() {
    if (root_) root_->cancel();
  }

  [[nodiscard]] bool valid() const noexcept { return root_ != nullptr; }
  // The body returned or threw (or was cancelled before it started).
  [[nodiscard]] bool done() const noexcept { return root_ && root_->done(); }

  // The error the task ended with, or null. Requires done().
  [[nodiscard]] std::exception_ptr error() const {
    requireDone();
    return frame_.promise().error;
  }

  // The task's result; rethrows its error. Requires done(). The value stays
  // owned by the handle (move from it if you need to).
  decltype(auto) result() {
    requireDone();
    if (frame_.promise().error) std::rethrow_exception(frame_.promise().error);
    if constexpr (!std::is_void_v<T>) return static_cast<T&>(*frame_.promise().value);
  }

 private:
  void requireDone() const {
    if (!done()) throw std::logic_error("TaskHandle: the task has not finished");
  }

  std::shared_ptr<internal::TaskRoot> root_;
  std::coroutine_handle<internal::TaskPromiseOf<T>> frame_;
};

// spawn()
//
// Runs `task` on `loop`: its body starts on a later loop turn, never inside this
// call. Dropping the returned handle cancels the task; cancelled before its first
// turn, the body never runs and the task ends with CancellationError.
template <class T>
[[nodiscard]] TaskHandle<T> spawn(MainLoop& loop, Task<T> task) {
  auto frame = task.release();
  assert(frame && "spawning an empty Task");
  auto root = std::make_shared<internal::TaskRoot>(loop, frame, frame.promise());
  frame.promise().root = root.get();
  root->start();
  return TaskHandle<T>(std::move(root), frame);
}

}  // namespace harmonova
