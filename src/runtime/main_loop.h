// The main loop: the one thread where all application state lives.
//
// Everything the program does on the main thread arrives as a function run by a
// MainLoop: posted work, timers and the resumption of tasks. Tests use ManualLoop
// (virtual time); the program uses the GLib main context. Running the loop is the
// implementation's business, so the interface has no run().
#pragma once

#include <functional>
#include <memory>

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
// Refers to a function scheduled with MainLoop::schedule(). Destroying or
// overwriting the handle does NOT cancel the timer; call cancel(). Main loop only.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<TimerSlot> slot);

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

  // Runs `fn` once, `delaySeconds` from now (a negative or NaN delay counts as
  // 0). Timers with the same deadline run in the order they were scheduled.
  virtual TimerHandle schedule(double delaySeconds, std::function<void()> fn) = 0;

  // Monotonic seconds since an arbitrary origin fixed for the loop's lifetime.
  [[nodiscard]] virtual double uptime() const = 0;
};

}  // namespace harmonova
