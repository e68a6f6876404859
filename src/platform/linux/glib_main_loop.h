// GLibMainLoop: the program's MainLoop, over GLib's default main context, the
// one GTK, GStreamer's bus watches and GDBus dispatch on. So everything the
// program does on its main thread is serialised with the frameworks' own
// callbacks, whoever runs the context: run() here, or GTK's application loop.
//
// post() is thread-safe and wakes the context; posted functions run in the
// order posted, each on a later iteration than the call that posted it. Timers
// keep their own queue ordered by deadline (ties in scheduling order) and fire
// from one GLib source; uptime() is GLib's monotonic clock. Everything but
// post() belongs to the thread that runs the context. Destroying the loop drops
// queued work and timer functions without running them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_source_ptr.h"
#include "runtime/main_loop.h"

namespace harmonova {

class GLibMainLoop final : public MainLoop {
 public:
  GLibMainLoop();
  ~GLibMainLoop() override;
  GLibMainLoop(const GLibMainLoop&) = delete;
  GLibMainLoop& operator=(const GLibMainLoop&) = delete;

  void post(std::function<void()> fn) override;
  [[nodiscard]] TimerHandle schedule(Duration delay, std::function<void()> fn) override;
  [[nodiscard]] Duration uptime() const override;

  // Runs the context until quit() (called from a function the loop runs).
  void run();
  void quit();

  // Runs the context until `done()` holds, at most `timeout` of real time;
  // false when the time ran out. For tests and start-up waits.
  bool runUntil(const std::function<bool()>& done, Duration timeout);

 private:
  struct Source;
  friend struct Source;

  // A source of the context that calls `fire` when its ready time comes.
  GSourcePtr attachSource(void (GLibMainLoop::*fire)());
  void firePosted();
  void fireTimers();
  void armTimers();

  GOwned<GMainContext, g_main_context_unref> context_;
  GOwned<GMainLoop, g_main_loop_unref> loop_;
  GSourcePtr posts_;
  GSourcePtr timers_;
  std::int64_t originMicros_;
  std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;  // guarded by postMutex_
  std::uint64_t nextSequence_ = 0;
  // Keyed by (deadline in GLib monotonic microseconds, scheduling order).
  std::map<std::pair<std::int64_t, std::uint64_t>, std::shared_ptr<TimerSlot>> due_;
};

}  // namespace harmonova
