// Subscription: one callback registered with a platform object.
//
//   Subscription ended = item.observeDidPlayToEnd([this] { onEnd(); });
//   ended.reset();   // from here on onEnd() is never called
//
// Whoever registers keeps the Subscription for as long as it wants the calls.
// Destroying it, assigning over it or reset() unregisters at once: the callback
// is never called afterwards, not even by a delivery the platform had already
// posted, and what it captured is released. So a registration never outlives
// its owner and a late call never reaches a destroyed object. A Subscription may
// outlive the platform object it came from; it then does nothing.
//
// Move-only. Main loop only.
#pragma once

#include <functional>
#include <utility>

namespace harmonova {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  // `cancel` unregisters; it runs at most once.
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Unregisters now. Idempotent.
  void reset() noexcept {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

  // True until reset (or moved from).
  [[nodiscard]] bool active() const noexcept { return cancel_ != nullptr; }

 private:
  std::function<void()> cancel_;
};

}  // namespace harmonova
