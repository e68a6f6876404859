#include "runtime/main_loop.h"

#include <utility>

namespace harmonova {

TimerSlot::TimerSlot(std::function<void()> fn) : fn_(std::move(fn)) {}

void TimerSlot::fire() {
  // Moved out first so the slot is no longer pending while the function runs.
  std::function<void()> fn = std::move(fn_);
  fn_ = nullptr;
  if (fn) fn();
}

void TimerSlot::cancel() noexcept { fn_ = nullptr; }

bool TimerSlot::pending() const noexcept { return static_cast<bool>(fn_); }

TimerHandle::TimerHandle(std::shared_ptr<TimerSlot> slot) : slot_(std::move(slot)) {}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

TimerHandle::~TimerHandle() { cancel(); }

void TimerHandle::cancel() noexcept {
  if (slot_) slot_->cancel();
}

bool TimerHandle::pending() const noexcept { return slot_ && slot_->pending(); }

}  // namespace harmonova
