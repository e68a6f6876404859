// Published<T>: a field of an observable object that tells its observers of
// every assignment, before the value changes, also when the new value equals
// the old one (a screen then simply evaluates itself again).
//
//   Published<std::string> state{"paused"};
//   Subscription s = state.observe([](const std::string& next) { redraw(next); });
//   state = "loading";   // the observer runs inside this assignment, then the value changes
//
// Observers run inline, in registration order, with the new value; the field
// still holds the old one while they run. Main loop only.
#pragma once

#include <functional>
#include <utility>

#include "runtime/callback_list.h"
#include "runtime/subscription.h"

namespace harmonova {

template <class T>
class Published {
 public:
  Published() = default;
  explicit Published(T initial) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  Published& operator=(T next) {
    willChange_.notify(next);
    value_ = std::move(next);
    return *this;
  }

  [[nodiscard]] const T& get() const noexcept { return value_; }
  [[nodiscard]] const T& operator*() const noexcept { return value_; }
  [[nodiscard]] const T* operator->() const noexcept { return &value_; }

  // `willChange` runs before every assignment, with the value being assigned.
  // Observing is no change of the value, so a const field can be observed.
  Subscription observe(std::function<void(const T&)> willChange) const {
    return willChange_.add(std::move(willChange));
  }

 private:
  T value_{};
  mutable CallbackList<const T&> willChange_;
};

}  // namespace harmonova
