// GtkApplicationState: the application phase from the one window's state.
//
// active: the window is shown and not minimised (whether or not it has the
// focus). inactive: shown but not mapped yet (on its way in). background: no
// window (not made yet, or destroyed), hidden, or minimised. GTK 4.8 has no
// "suspended" state of a toplevel (it came with 4.12), so a window that is
// fully covered by others still counts as active.
//
// Main loop only. Each change is posted: observers hear every phase the
// window passed through, in order, on later turns.
#pragma once

#include <functional>
#include <memory>

#include "platform/application_state.h"
#include "runtime/main_loop.h"

typedef struct _GtkWindow GtkWindow;

namespace harmonova {

class GtkApplicationState final : public ApplicationState {
 public:
  // `window` may be null (background for good) and may go away first.
  GtkApplicationState(MainLoop& loop, GtkWindow* window);
  ~GtkApplicationState() override;
  GtkApplicationState(const GtkApplicationState&) = delete;
  GtkApplicationState& operator=(const GtkApplicationState&) = delete;

  [[nodiscard]] ApplicationPhase phase() const override;
  [[nodiscard]] Subscription observePhase(std::function<void(ApplicationPhase)> observer) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace harmonova
