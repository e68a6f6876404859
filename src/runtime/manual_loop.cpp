/*
 * Runs posted functions and timers on the caller's thread against a virtual clock. Posts wait in a
 * queue, timers in a map sorted by deadline and then scheduling number. advanceTo() drains the
 * queue, fires one timer and repeats until nothing is due by its target; runUntil() adds real
 * waiting for posts around the same drain. Only the queue is locked, since the clock and timers
 * belong to the loop's thread.
 */
#include "runtime/manual_loop.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace harmonova {

namespace {

// Needs a >= 0, or max - a would itself overflow. With a = 5 and b = max, b exceeds max - 5, so
// the result stays at max.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  return b > max - a ? max : a + b;
}

}  // namespace

ManualLoop::~ManualLoop() {
  // Dropped outside the lock: destroying queued work may post.
  std::deque<std::function<void()>> queue;
  {
    std::lock_guard lock(mutex_);
    queue.swap(queue_);
  }
  queue.clear();
  // A handle may outlive the loop; what its function captured goes now.
  for (auto& entry : timers_) entry.second->cancel();
  timers_.clear();
}

void ManualLoop::post(std::function<void()> fn) {
  // Notified under the lock: once the loop sees the work it may be destroyed,
  // and a worker must not touch the condition variable after that.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  posted_.notify_all();
}

TimerHandle ManualLoop::schedule(Duration delay, std::function<void()> fn) {
  auto slot = std::make_shared<TimerSlot>(std::move(fn));
  const std::int64_t deadline = saturatingAdd(nowNs_, std::max<std::int64_t>(delay.count(), 0));
  timers_.emplace(std::make_pair(deadline, nextSequence_++), slot);
  return TimerHandle(std::move(slot));
}

Duration ManualLoop::uptime() const { return Duration(nowNs_); }

void ManualLoop::runUntilIdle() { advanceTo(nowNs_); }

void ManualLoop::advanceBy(Duration duration) {
  advanceTo(saturatingAdd(nowNs_, std::max<std::int64_t>(duration.count(), 0)));
}

void ManualLoop::advanceTo(std::int64_t target) {
  for (;;) {
    while (runOnePosted()) {
    }
    if (!fireOneTimer(target)) break;
  }
  // A fired timer leaves the clock at its own deadline, say 3s on the way to 5s; this covers the
  // rest.
  nowNs_ = target;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, Duration realTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  runUntilIdle();
  while (!done()) {
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) return done();
    }
    runUntilIdle();
  }
  return true;
}

std::size_t ManualLoop::pendingTimerCount() const {
  std::size_t count = 0;
  for (const auto& entry : timers_) {
    if (entry.second->pending()) ++count;
  }
  return count;
}

std::optional<Duration> ManualLoop::nextTimerDelay() const {
  for (const auto& [key, slot] : timers_) {
    if (slot->pending()) return Duration(std::max<std::int64_t>(key.first - nowNs_, 0));
  }
  return std::nullopt;
}

bool ManualLoop::runOnePosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  // Called with the mutex released, since fn may post and would otherwise deadlock.
  fn();
  return true;
}

bool ManualLoop::fireOneTimer(std::int64_t limit) {
  while (!timers_.empty()) {
    auto first = timers_.begin();
    if (first->first.first > limit) return false;
    std::shared_ptr<TimerSlot> slot = std::move(first->second);
    const std::int64_t deadline = first->first.first;
    // Erased before firing, as the function may schedule timers; the local pointer keeps the slot
    // alive even if the function drops its handle.
    timers_.erase(first);
    if (!slot->pending()) continue;  // cancelled: costs no turn
    nowNs_ = deadline;
    slot->fire();
    return true;
  }
  return false;
}

}  // namespace harmonova
