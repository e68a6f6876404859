/*
 * Settles the race between the child finishing, the deadline passing and the parent being
 * cancelled, so that the parent is woken once. stop() only asks the child to end; childDone()
 * posts the parent's resumption.
 */
#include "runtime/timeout.h"

namespace harmonova {

const char* TimeoutError::what() const noexcept { return "timed out"; }

namespace internal {

void TimeoutState::arm(TaskRoot& parent, std::coroutine_handle<> h, TaskRoot& child, Duration limit,
                       std::function<void()> stopChild) {
  parent_ = parent.weak_from_this();
  child_ = child.weak_from_this();
  resume_ = h;
  stopChild_ = std::move(stopChild);
  child.setDoneHook([self = shared_from_this()] { self->childDone(nullptr); });
  timer_ = parent.loop().schedule(limit, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->stop(true);
  });
  parent.setCancelHook([self = shared_from_this()] { self->stop(false); });
}

void TimeoutState::detach() noexcept {
  stopChild_ = nullptr;
  timer_.cancel();
}

void TimeoutState::stop(bool timeout) {
  // The first reason to stop is kept: a parent cancelled after the deadline leaves timedOut_ true,
  // and await_resume() checks cancellation first.
  if (stopping_ || woken_) return;
  stopping_ = true;
  timedOut_ = timeout;
  timer_.cancel();
  // From here the unwinding child keeps the parent alive, as a pending
  // resumption would; the parent lets go of the child.
  if (auto child = child_.lock()) {
    child->setDoneHook([self = shared_from_this(), keep = parent_.lock()] { self->childDone(keep); });
  }
  if (stopChild_) std::exchange(stopChild_, nullptr)();
}

void TimeoutState::childDone(std::shared_ptr<TaskRoot> keep) {
  if (woken_) return;
  woken_ = true;
  timer_.cancel();
  std::shared_ptr<TaskRoot> parent = keep ? std::move(keep) : parent_.lock();
  if (!parent) return;
  // The hook owns this state and has no more use once the wake-up is queued; a later cancel() just
  // sets the flag.
  parent->clearCancelHook();
  parent->postResume(resume_);
}

}  // namespace internal
}  // namespace harmonova
