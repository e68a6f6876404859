// runOnWorker(): blocking work off the main thread, awaited by a task.
//
//   Task<std::string> readTag(std::filesystem::path path) {
//     auto work = [path = std::move(path)](const std::atomic<bool>& cancelled) {
//       return readTagBlocking(path, cancelled);   // may poll `cancelled`
//     };
//     // Named first: g++ 12 destroys a capturing lambda (or an aggregate) built inside a co_await twice.
//     std::string tag = co_await runOnWorker(std::move(work));
//     co_return tag;
//   }
//
// `fn` runs on a worker thread (see worker_pool.h) and must touch no application
// state; its captures are destroyed on that thread. The task resumes on the main
// loop (through MainLoop::post) once `fn` has returned, with its result or its
// exception. Cancelling the task sets the flag `fn` sees (and notifies it, so
// `cancelled.wait(false)` wakes), but the task still waits
// for `fn` to return, so the work never outlives what it references; it then
// throws CancellationError and the result is discarded. A task already cancelled
// does not start the work. Inside a Task only; nothing runs until co_await.
//
// A job's frame, and what the work references, can outlive the component that
// started it; workerJobsPending() tells when the last of them has resumed.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/cancellation.h"
#include "runtime/task_root.h"

namespace harmonova {

namespace internal {

// A job shared between the awaiting task and its worker thread. The worker
// writes the outcome before posting; the loop reads it after the post.
struct WorkerJobBase {
  virtual ~WorkerJobBase() = default;
  virtual void run() noexcept = 0;

  std::atomic<bool> cancelled{false};
  std::exception_ptr error;
};

template <class F, class T>
struct WorkerJob final : WorkerJobBase {
  explicit WorkerJob(F f) : fn(std::move(f)) {}

  void run() noexcept override {
    std::optional<F> local = std::move(fn);
    fn.reset();
    if (cancelled.load()) return;  // cancelled before a thread was free
    try {
      if constexpr (std::is_void_v<T>) {
        (*local)(std::as_const(cancelled));
      } else {
        value.emplace((*local)(std::as_const(cancelled)));
      }
    } catch (...) {
      error = std::current_exception();
    }
  }

  std::optional<F> fn;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

// Registers the cancel hook and hands the job to the pool; the task is resumed
// through root.loop().post() when the job is done.
void submitWorkerJob(TaskRoot& root, std::coroutine_handle<> h,
                     std::shared_ptr<WorkerJobBase> job);

}  // namespace internal

template <class F>
class [[nodiscard]] WorkerAwaiter {
 public:
  using T = std::invoke_result_t<F&, const std::atomic<bool>&>;
  static_assert(!std::is_reference_v<T>, "the work returns a value, not a reference");

  explicit WorkerAwaiter(F fn) : job_(std::make_shared<internal::WorkerJob<F, T>>(std::move(fn))) {}

  bool await_ready() noexcept { return false; }
  template <internal::AnyTaskPromise P>
  bool await_suspend(std::coroutine_handle<P> h) {
    root_ = h.promise().root;
    if (root_->cancelled()) return false;
    internal::submitWorkerJob(*root_, h, job_);
    return true;
  }
  T await_resume() {
    // Cancellation wins over the work's own outcome.
    if (root_->cancelled()) throw CancellationError();
    if (job_->error) std::rethrow_exception(job_->error);
    if constexpr (!std::is_void_v<T>) return std::move(*job_->value);
  }

 private:
  std::shared_ptr<internal::WorkerJob<F, T>> job_;
  internal::TaskRoot* root_ = nullptr;
};

// workerJobsPending()
//
// The jobs of tasks on `loop` that have not resumed their task yet: waiting for
// a thread, running, or handed back and still queued on the loop. A job counts
// until its resumption has run on the loop, or was dropped with the loop's
// queue, so the work and the unwinding of its task are over when this reads 0
// on the loop's thread. What they use must stay until then; a test's teardown:
//   player.reset();   // cancels its tasks
//   EXPECT_TRUE(loop.runUntil([&] { return workerJobsPending(loop) == 0; }));
// Any thread.
[[nodiscard]] std::size_t workerJobsPending(const MainLoop& loop);

// runOnWorker()
//
// `co_await runOnWorker(fn)`: see the top of this file.
template <class F>
  requires std::invocable<F&, const std::atomic<bool>&>
[[nodiscard]] WorkerAwaiter<std::decay_t<F>> runOnWorker(F&& fn) {
  return WorkerAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

}  // namespace harmonova
