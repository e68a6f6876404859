// Cancellation of tasks, as the task's body sees it.
//
// The owner of a task cancels it through its TaskHandle; the body sees that only
// as a CancellationError thrown at its next suspension (every co_await of a
// runtime awaitable, see task.h) or by an explicit checkCancellation().
#pragma once

#include <exception>

namespace harmonova {

// Thrown inside a cancelled task; also the error a cancelled task ends with.
class CancellationError : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override;
};

// checkCancellation()
//
// Throws CancellationError if the task running on this thread was cancelled.
// Outside a task it does nothing. Main loop only.
//   for (const auto& item : items) { checkCancellation(); handle(item); }
void checkCancellation();

// cancellationRequested()
//
// Whether the task running on this thread was cancelled, for a body that must
// go on either way. False outside a task. Main loop only.
[[nodiscard]] bool cancellationRequested() noexcept;

}  // namespace harmonova
