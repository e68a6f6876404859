/*
 * Drives one spawned task: start() posts the first turn, resume() runs a frame with current() set,
 * and finish() marks the end. cancel() sets a flag and fires the hook, leaving the unwinding to a
 * later resumption.
 */
#include "runtime/task_root.h"

#include <utility>

#include "runtime/cancellation.h"
#include "runtime/main_loop.h"

namespace harmonova::internal {

namespace {
thread_local const TaskRoot* currentRoot = nullptr;
}

TaskRoot::TaskRoot(MainLoop& loop, std::coroutine_handle<> frame, TaskPromiseBase& promise)
    : loop_(loop), frame_(frame), promise_(promise) {}

TaskRoot::~TaskRoot() {
  // The hooks may point into the frame.
  cancelHook_ = nullptr;
  doneHook_ = nullptr;
  frame_.destroy();
}

const TaskRoot* TaskRoot::current() noexcept { return currentRoot; }

void TaskRoot::start() {
  loop_.post([self = shared_from_this()] { self->run(); });
}

void TaskRoot::run() {
  if (cancelled_) {
    // Cancelled before its first turn: the body never runs.
    promise_.error = std::make_exception_ptr(CancellationError());
    finish();
    return;
  }
  resume(frame_);
}

void TaskRoot::cancel() {
  // A finished task keeps cancelled_ false, so its result stands.
  if (cancelled_ || done_) return;
  cancelled_ = true;
  // Moved out first, so the hook runs at most once and clearing cancelHook_ meanwhile cannot
  // destroy it in mid-call.
  std::function<void()> hook = std::exchange(cancelHook_, nullptr);
  if (hook) hook();
}

void TaskRoot::setCancelHook(std::function<void()> hook) { cancelHook_ = std::move(hook); }

void TaskRoot::clearCancelHook() noexcept { cancelHook_ = nullptr; }

void TaskRoot::setDoneHook(std::function<void()> hook) { doneHook_ = std::move(hook); }

void TaskRoot::finish() noexcept {
  done_ = true;
  std::function<void()> hook = std::exchange(doneHook_, nullptr);
  if (hook) hook();
}

void TaskRoot::resume(std::coroutine_handle<> h) {
  // Restored rather than nulled afterwards, so a nested resume() gives current() back to the outer
  // task.
  const TaskRoot* previous = std::exchange(currentRoot, this);
  h.resume();
  currentRoot = previous;
}

void TaskRoot::postResume(std::coroutine_handle<> h) {
  loop_.post([self = shared_from_this(), h] { self->resume(h); });
}

}  // namespace harmonova::internal
