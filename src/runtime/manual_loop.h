// ManualLoop: the tests' main loop, with virtual time.
//
// Nothing runs until the test says so. runUntilIdle() runs posted work;
// advanceBy() moves virtual time forward and fires the timers that fall due, each
// at its own deadline, so a 60-minute sleep takes microseconds of real time.
//   loop.advanceBy(15min - 1ms); EXPECT_TRUE(player.isPlaying());
//   loop.advanceBy(1ms);         EXPECT_FALSE(player.isPlaying());
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/main_loop.h"

namespace harmonova {

// post() is thread-safe (worker jobs post their results from their own thread).
// Everything else belongs to the test's thread, which plays the main thread.
// Virtual time starts at 0. Destroying the loop drops the work still queued without running it.
class ManualLoop final : public MainLoop {
 public:
  ManualLoop() = default;
  ~ManualLoop() override;
  ManualLoop(const ManualLoop&) = delete;
  ManualLoop& operator=(const ManualLoop&) = delete;

  void post(std::function<void()> fn) override;
  [[nodiscard]] TimerHandle schedule(Duration delay, std::function<void()> fn) override;
  [[nodiscard]] Duration uptime() const override;

  // Runs posted work, including the work it posts, in FIFO order, and timers
  // already due, until nothing is left to run now. Virtual time stays put.
  void runUntilIdle();

  // Moves virtual time forward by `duration` (negative counts as 0). Each timer
  // due on the way fires at its own deadline (uptime() inside it equals the
  // deadline), in deadline order, ties in scheduling order; posted work runs
  // after each one. Ends at the new time with the loop idle.
  void advanceBy(Duration duration);

  // For work finishing on other threads: runs the loop until `done()` holds,
  // blocking (on a condition variable, in real time) for posts when idle.
  // Returns false if `realTimeout` passed first. Virtual time stays put.
  bool runUntil(const std::function<bool()>& done, Duration realTimeout = std::chrono::seconds(10));

  // Number of timers still to fire (cancelled ones excluded).
  [[nodiscard]] std::size_t pendingTimerCount() const;

  // How long until the earliest timer still to fire falls due (0 when one is
  // due now); nothing when none is pending. Tells which wait a task is in:
  //   loop.runUntil([&] { return loop.nextTimerDelay() == 2500ms; });  // sleeping to its next poll
  [[nodiscard]] std::optional<Duration> nextTimerDelay() const;

 private:
  // Runs one posted function; false if there was none.
  bool runOnePosted();
  // Fires the earliest timer due at or before `limit`; false if there was none.
  bool fireOneTimer(std::int64_t limit);
  void advanceTo(std::int64_t target);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_

  std::int64_t nowNs_ = 0;
  std::uint64_t nextSequence_ = 0;
  // Keyed by (deadline, scheduling order).
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<TimerSlot>> timers_;
};

}  // namespace harmonova
