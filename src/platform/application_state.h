// Application state: whether the user can see and use the application now.
//
// Main loop only. Observers are called posted, never inside the call that
// changed the phase.
#pragma once

#include <functional>

#include "runtime/subscription.h"

namespace harmonova {

// active: the window is on screen for the user (focused or not: a window that
// merely lost the focus to another one stays active). inactive: on its way in
// or out (being shown, being hidden). background: nothing of it is on screen
// (minimised, hidden, or no window yet).
enum class ApplicationPhase { active, inactive, background };

class ApplicationState {
 public:
  virtual ~ApplicationState() = default;

  [[nodiscard]] virtual ApplicationPhase phase() const = 0;

  // Calls `observer` with the new phase after each change of phase(), until
  // the Subscription goes.
  [[nodiscard]] virtual Subscription observePhase(std::function<void(ApplicationPhase)> observer) = 0;
};

}  // namespace harmonova
