#include "runtime/manual_loop.h"

#include <cmath>
#include <limits>

namespace harmonova {

namespace {

// Seconds to whole nanoseconds, saturating; negative and NaN count as 0.
std::int64_t toNanoseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  const double ns = std::round(seconds * 1e9);
  if (ns >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
  return static_cast<std::int64_t>(ns);
}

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
  timers_.clear();
}

void ManualLoop::post(std::function<void()> fn) {
  // Notified under the lock: once the loop sees the work it may be destroyed,
  // and a worker must not touch the condition variable after that.
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  posted_.notify_all();
}

TimerHandle ManualLoop::schedule(double delaySeconds, std::function<void()> fn) {
  auto slot = std::make_shared<TimerSlot>(std::move(fn));
  const std::int64_t deadline = saturatingAdd(nowNs_, toNanoseconds(delaySeconds));
  timers_.emplace(std::make_pair(deadline, nextSequence_++), slot);
  return TimerHandle(std::move(slot));
}

double ManualLoop::uptime() const { return static_cast<double>(nowNs_) / 1e9; }

void ManualLoop::runUntilIdle() { advanceTo(nowNs_); }

void ManualLoop::advanceBy(double seconds) {
  advanceTo(saturatingAdd(nowNs_, toNanoseconds(seconds)));
}

void ManualLoop::advanceBy(std::chrono::nanoseconds duration) {
  advanceTo(saturatingAdd(nowNs_, std::max<std::int64_t>(duration.count(), 0)));
}

void ManualLoop::advanceTo(std::int64_t target) {
  for (;;) {
    while (runOnePosted()) {
    }
    if (!fireOneTimer(target)) break;
  }
  nowNs_ = target;
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout) {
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

bool ManualLoop::runOnePosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
  return true;
}

bool ManualLoop::fireOneTimer(std::int64_t limit) {
  while (!timers_.empty()) {
    auto first = timers_.begin();
    if (first->first.first > limit) return false;
    std::shared_ptr<TimerSlot> slot = std::move(first->second);
    const std::int64_t deadline = first->first.first;
    timers_.erase(first);
    if (!slot->pending()) continue;  // cancelled: costs no turn
    nowNs_ = deadline;
    slot->fire();
    return true;
  }
  return false;
}

}  // namespace harmonova
