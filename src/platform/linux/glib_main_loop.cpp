#include "platform/linux/glib_main_loop.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace harmonova {

// Both sources are ready-time driven: ready time 0 means "dispatch now",
// -1 "never", anything else a monotonic time in microseconds.
struct GLibMainLoop::Source {
  GSource source;
  GLibMainLoop* loop;
  void (GLibMainLoop::*fire)();

  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    auto* self = reinterpret_cast<Source*>(source);
    (self->loop->*self->fire)();
    return G_SOURCE_CONTINUE;
  }
  static GSourceFuncs funcs;
};

GSourceFuncs GLibMainLoop::Source::funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

GLibMainLoop::GLibMainLoop()
    : context_(g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_.get(), FALSE)),
      posts_(attachSource(&GLibMainLoop::firePosted)),
      timers_(attachSource(&GLibMainLoop::fireTimers)),
      originMicros_(g_get_monotonic_time()) {}

GSourcePtr GLibMainLoop::attachSource(void (GLibMainLoop::*fire)()) {
  GSourcePtr source(g_source_new(&Source::funcs, sizeof(Source)));
  auto* self = reinterpret_cast<Source*>(source.get());
  self->loop = this;
  self->fire = fire;
  g_source_set_ready_time(source.get(), -1);
  g_source_attach(source.get(), context_.get());
  return source;
}

GLibMainLoop::~GLibMainLoop() {
  // Queued work and timer functions go while the sources still stand, each
  // batch taken out first, until none is left: releasing one may post,
  // schedule or cancel.
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(postMutex_);
      batch.swap(posted_);
    }
    auto due = std::exchange(due_, {});
    if (batch.empty() && due.empty()) break;
    batch.clear();
    for (auto& [key, slot] : due) slot->cancel();
  }
  // The sources go, then the loop and the context (members in reverse order).
}

void GLibMainLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(postMutex_);
    posted_.push_back(std::move(fn));
  }
  g_source_set_ready_time(posts_.get(), 0);
}

void GLibMainLoop::firePosted() {
  // Disarm before taking the queue: a post from now on arms the source again.
  g_source_set_ready_time(posts_.get(), -1);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(postMutex_);
    batch.swap(posted_);
  }
  for (auto& fn : batch) {
    if (fn) fn();
  }
}

TimerHandle GLibMainLoop::schedule(Duration delay, std::function<void()> fn) {
  const auto micros = std::chrono::ceil<std::chrono::microseconds>(std::max(delay, Duration::zero())).count();
  const std::int64_t now = g_get_monotonic_time();
  const std::int64_t deadline = micros > G_MAXINT64 - now ? G_MAXINT64 : now + micros;
  auto slot = std::make_shared<TimerSlot>(std::move(fn));
  due_.emplace(std::pair{deadline, nextSequence_++}, slot);
  armTimers();
  return TimerHandle(std::move(slot));
}

void GLibMainLoop::fireTimers() {
  const std::int64_t now = g_get_monotonic_time();
  // One timer at a time: a fired function may schedule or cancel others.
  while (!due_.empty() && due_.begin()->first.first <= now) {
    std::shared_ptr<TimerSlot> slot = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    slot->fire();
  }
  armTimers();
}

void GLibMainLoop::armTimers() {
  // Cancelled timers at the front need no wake-up.
  while (!due_.empty() && !due_.begin()->second->pending()) due_.erase(due_.begin());
  g_source_set_ready_time(timers_.get(), due_.empty() ? -1 : due_.begin()->first.first);
}

Duration GLibMainLoop::uptime() const {
  return std::chrono::microseconds(g_get_monotonic_time() - originMicros_);
}

void GLibMainLoop::run() { g_main_loop_run(loop_.get()); }

void GLibMainLoop::quit() { g_main_loop_quit(loop_.get()); }

bool GLibMainLoop::runUntil(const std::function<bool()>& done, Duration timeout) {
  bool expired = false;
  TimerHandle wake = schedule(timeout, [&expired] { expired = true; });
  while (!done()) {
    if (expired) return false;
    g_main_context_iteration(context_.get(), TRUE);
  }
  return true;
}

}  // namespace harmonova
