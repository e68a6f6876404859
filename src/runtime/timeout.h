// withTimeout(): a deadline for one awaited child task.
//
//   try {
//     Page page = co_await withTimeout(25s, loadPage(url));
//   } catch (const TimeoutError&) {
//     showOfflineScreen();  // the load alone was given up; this task goes on
//   }
//
// The child runs as a task of its own on the awaiting task's loop, starting on a
// later loop turn. When it finishes within `limit`, its result comes back or its
// error is rethrown. When `limit` passes first, only the child is cancelled: it
// unwinds (sees CancellationError at its suspension), and once it has finished
// the awaiting task goes on with TimeoutError. When the awaiting task itself is
// cancelled, the child is cancelled with it and, once it has finished, the task
// goes on with CancellationError, so a timeout is never mistaken for the outer
// cancellation or the other way round. The child never outlives the co_await.
//
// Cancellation point: this co_await. Main loop only, inside a Task.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/duration.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/task_root.h"

namespace harmonova {

// Thrown by `co_await withTimeout(...)` when the child did not finish in time.
class TimeoutError : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override;
};

namespace internal {

// What the child's done hook, the deadline's timer and the parent's cancel hook
// share. Only the child, once told to stop, keeps the parent alive: the parent
// holds the child's handle until then, never the other way round, so nothing
// forms a cycle.
class TimeoutState : public std::enable_shared_from_this<TimeoutState> {
 public:
  // Starts waiting: `stopChild` cancels the child and lets go of its handle.
  void arm(TaskRoot& parent, std::coroutine_handle<> h, TaskRoot& child, Duration limit,
           std::function<void()> stopChild);
  // The awaiter is going away: no more calls into it.
  void detach() noexcept;

  [[nodiscard]] bool timedOut() const noexcept { return timedOut_; }

 private:
  void stop(bool timeout);
  void childDone(std::shared_ptr<TaskRoot> keep);

  std::weak_ptr<TaskRoot> parent_;
  std::weak_ptr<TaskRoot> child_;
  std::coroutine_handle<> resume_;
  std::function<void()> stopChild_;
  TimerHandle timer_;
  bool stopping_ = false;
  bool woken_ = false;
  bool timedOut_ = false;
};

}  // namespace internal

template <class T>
class [[nodiscard]] TimeoutAwaiter {
 public:
  TimeoutAwaiter(Duration limit, Task<T> child) noexcept : limit_(limit), child_(std::move(child)) {}
  TimeoutAwaiter(const TimeoutAwaiter&) = delete;
  TimeoutAwaiter& operator=(const TimeoutAwaiter&) = delete;
  ~TimeoutAwaiter() {
    if (state_) state_->detach();
  }

  bool await_ready() noexcept { return false; }
  template <internal::AnyTaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    root_ = h.promise().root;
    if (root_->cancelled()) return false;  // the child never starts
    auto frame = child_.release();
    auto childRoot = std::make_shared<internal::TaskRoot>(root_->loop(), frame, frame.promise());
    frame.promise().root = childRoot.get();
    handle_ = TaskHandle<T>(childRoot, frame);
    state_ = std::make_shared<internal::TimeoutState>();
    state_->arm(*root_, h, *childRoot, limit_, [this] {
      handle_.cancel();
      handle_ = TaskHandle<T>();
    });
    childRoot->start();
    return true;
  }
  T await_resume() {
    if (root_->cancelled()) throw CancellationError();
    if (state_->timedOut()) throw TimeoutError();
    if constexpr (std::is_void_v<T>) {
      handle_.result();
    } else {
      return std::move(handle_.result());
    }
  }

 private:
  Duration limit_;
  Task<T> child_;
  TaskHandle<T> handle_;
  std::shared_ptr<internal::TimeoutState> state_;
  internal::TaskRoot* root_ = nullptr;
};

// withTimeout()
//
// `co_await withTimeout(limit, child)`: see the top of this file. A negative
// limit counts as 0 (the deadline falls on a later loop turn).
template <class T>
[[nodiscard]] TimeoutAwaiter<T> withTimeout(Duration limit, Task<T> child) noexcept {
  return TimeoutAwaiter<T>(limit, std::move(child));
}

}  // namespace harmonova
