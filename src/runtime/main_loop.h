// The main loop: the one thread where all application state lives.
//
// Everything the program does on the main thread arrives as a function run by a
// MainLoop: posted work, timers and the resumption of tasks. Tests use ManualLoop
// (virtual time); the program uses the GLib main context. Running the loop is the
// implementation's business, so the interface has no run().
#pragma once

#include <functional>
#include <memory>

#include "runtime/duration.h"

namespace harmonova {

// TimerSlot
//
// The state a scheduled function shares between its loop and its TimerHandle.
// Only loop implementations create one; everyone else holds a TimerHandle.
// Main loop only.
class TimerSlot {
 public:
  explicit TimerSlot(std::function<void()> fn);

  // Runs the function unless it was cancelled; a slot fires at most once.
  void fire();
  void cancel() noexcept;
  [[nodiscard]] bool pending() const noexcept;

 private:
  std::function<void()> fn_;
};

// TimerHandle
//
// Owns a function scheduled with MainLoop::schedule(). Destroying the handle,
// or assigning over it, cancels the timer, so a timer never outlives the
// component that keeps its handle. Move-only. Main loop only.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<TimerSlot> slot);
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  ~TimerHandle();

  // Makes sure the function never runs and releases it (and what it captured)
  // now. Idempotent; does nothing on an empty handle or after the timer fired.
  void cancel() noexcept;

  // True while the function is still to run: scheduled, not fired, not cancelled.
  [[nodiscard]] bool pending() const noexcept;

 private:
  std::shared_ptr<TimerSlot> slot_;
};

// MainLoop
//
// post() may be called from any thread; everything else from the loop's own
// thread only. Functions always run later on the loop thread, never inside the
// call that posts or schedules them. The loop must outlive every timer, task and
// worker job that refers to it.
class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Runs `fn` on a later loop turn. Posted functions run in the order posted.
  // Thread-safe.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` once, `delay` from now (a negative delay counts as 0), unless the
  // returned handle is destroyed or cancelled first. Timers with the same
  // deadline run in the order they were scheduled.
  [[nodiscard]] virtual TimerHandle schedule(Duration delay, std::function<void()> fn) = 0;

  // Monotonic time since an arbitrary origin fixed for the loop's lifetime.
  [[nodiscard]] virtual Duration uptime() const = 0;
};

}  // namespace harmonova
