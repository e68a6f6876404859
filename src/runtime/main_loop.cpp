#include "runtime/main_loop.h"

#include <utility>

namespace harmonova {

TimerSlot::TimerSlot(std::function<void()> fn) : fn_(std::move(fn)) {}

void TimerSlot::fire() {
  // Moved out first so the slot is no longer pending while the function runs,
  // and so it goes from here: see cancel().
  std::function<void()> fn = std::exchange(fn_, nullptr);
  if (fn) fn();
}

void TimerSlot::cancel() noexcept {
  // Released from a local: what the function captured may cancel this very
  // slot as it goes, and must find it empty rather than free it twice.
  [[maybe_unused]] const std::function<void()> released = std::exchange(fn_, nullptr);
}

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
