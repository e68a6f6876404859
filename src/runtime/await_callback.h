// awaitCallback(): a completion-callback operation as something a task awaits.
//
//   Task<std::vector<Cookie>> loadCookies(CookieStore& store) {
//     co_return co_await awaitCallback<std::vector<Cookie>>(
//         [&store](std::function<void(std::vector<Cookie>)> done) { store.all(std::move(done)); });
//   }
//
// `start(done)` runs inside the co_await. `done` must be called on the main loop,
// later or inside `start`; only its first call counts. A later completion resumes
// the task on the next loop turn; one inside `start` lets the task go on at once.
// If the task is cancelled before `done` is called, it resumes on the next loop
// turn with CancellationError and any later call of `done` is ignored (`done` may
// safely outlive the task). A completion that arrives after cancellation but
// before the task resumed is discarded too. A task already cancelled does not call
// `start`. An exception from `start` is rethrown in the task. Inside a Task only.
#pragma once

#include <concepts>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/task_root.h"

namespace harmonova {

namespace internal {

// One suspension's state, shared by the awaiter, `done` and the cancel hook.
// Whichever of completion and cancellation comes first settles it.
class CallbackWait : public std::enable_shared_from_this<CallbackWait> {
 public:
  // Before `start`: arms the cancel hook.
  void arm(TaskRoot& root, std::coroutine_handle<> h);
  // After `start` returned: true if the task must suspend (not yet settled).
  bool suspendAfterStart();
  // `start` threw: the wait ends here.
  void abandon() noexcept;
  [[nodiscard]] bool settled() const noexcept { return settled_; }
  // Completion or cancellation, whichever comes first; later calls do nothing.
  void settle();

 private:
  std::weak_ptr<TaskRoot> root_;
  std::coroutine_handle<> h_;
  bool settled_ = false;
  bool suspended_ = false;
};

template <class T>
struct DoneFor {
  using type = std::function<void(T)>;
};
template <>
struct DoneFor<void> {
  using type = std::function<void()>;
};

template <class T>
struct CallbackState : CallbackWait {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

}  // namespace internal

template <class T, class Start>
class [[nodiscard]] CallbackAwaiter {
  static_assert(!std::is_reference_v<T>, "the completion passes a value");

 public:
  using Done = typename internal::DoneFor<T>::type;

  explicit CallbackAwaiter(Start start)
      : start_(std::move(start)), state_(std::make_shared<internal::CallbackState<T>>()) {}

  bool await_ready() noexcept { return false; }
  template <internal::AnyTaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    root_ = h.promise().root;
    if (root_->cancelled()) return false;
    state_->arm(*root_, h);
    try {
      start_(makeDone());
    } catch (...) {
      state_->abandon();
      throw;
    }
    return state_->suspendAfterStart();
  }
  T await_resume() {
    if (root_->cancelled()) {
      state_->value = {};  // `done` may be kept long after; the value goes now
      throw CancellationError();
    }
    if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
  }

 private:
  Done makeDone() {
    std::shared_ptr<internal::CallbackState<T>> state = state_;
    if constexpr (std::is_void_v<T>) {
      return [state] { state->settle(); };
    } else {
      return [state](T v) {
        if (state->settled()) return;
        state->value.emplace(std::move(v));
        state->settle();
      };
    }
  }

  Start start_;
  std::shared_ptr<internal::CallbackState<T>> state_;
  internal::TaskRoot* root_ = nullptr;
};

// awaitCallback()
//
// `co_await awaitCallback<T>(start)`: see the top of this file. `start` is called
// with a `std::function<void(T)>` (`std::function<void()>` for T = void).
template <class T, class Start>
[[nodiscard]] CallbackAwaiter<T, std::decay_t<Start>> awaitCallback(Start&& start) {
  return CallbackAwaiter<T, std::decay_t<Start>>(std::forward<Start>(start));
}

}  // namespace harmonova
