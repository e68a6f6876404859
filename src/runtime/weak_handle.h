// WeakHandle: answers "does my owner still exist?" inside a callback that may run
// after the owner is gone (a posted task, a platform completion, a timer).
//
//   class Owner {
//     ...
//     WeakHandleFactory weak_;   // declared last, so it goes first
//   };
//   loop.post([this, alive = weak_.handle()] { if (alive) work(); });
//
// A handle is cheap to copy and never keeps its owner alive. invalidate() ends
// every handle given out so far, for an owner whose teardown must silence its
// callbacks before its other members go.
//
// Main loop only.
#pragma once

#include <memory>

namespace harmonova {

class WeakHandle {
 public:
  WeakHandle() = default;
  // True while the factory that made this handle exists and has not been invalidated.
  [[nodiscard]] explicit operator bool() const noexcept { return !token_.expired(); }

 private:
  friend class WeakHandleFactory;
  explicit WeakHandle(std::weak_ptr<const bool> token) : token_(std::move(token)) {}
  std::weak_ptr<const bool> token_;
};

class WeakHandleFactory {
 public:
  WeakHandleFactory() = default;
  WeakHandleFactory(const WeakHandleFactory&) = delete;
  WeakHandleFactory& operator=(const WeakHandleFactory&) = delete;

  [[nodiscard]] WeakHandle handle() const { return WeakHandle(token_); }
  // Ends every handle given out so far; later handles are born ended.
  void invalidate() noexcept { token_.reset(); }

 private:
  std::shared_ptr<const bool> token_ = std::make_shared<const bool>(true);
};

}  // namespace harmonova
