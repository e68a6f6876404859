// NativeBackgroundTime: one grant of background time for one long job of the
// player (an audio preparation, a download, an import).
//
//   NativeBackgroundTime time(platform.backgroundTime, loop);
//   time.start("Harmonova audio preparation", [this, ticket] { expire(ticket); });
//   ... the job ...
//   time.end();   // on every way out; harmless when repeated
//
// When the system takes the time away, the job's `expired` operation runs on
// the main loop first, then the grant ends (a later end() then does nothing).
// That expiry work is posted even when the holder is gone by then: `expired`
// still runs, the end is skipped (the grant ended with the holder). So
// `expired` must check that its job is still current before it acts.
//
// Holding a grant at most once: a start() while a grant is held ends that
// grant first, and destroying a holder ends the grant it holds.
//
// Main loop only; `system` and `loop` must outlive the holder.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/background_time.h"
#include "runtime/main_loop.h"

namespace harmonova {

class NativeBackgroundTime {
 public:
  // The name a job gets when it gives none.
  static constexpr std::string_view defaultName = "Harmonova download";

  NativeBackgroundTime(BackgroundTime& system, MainLoop& loop);
  ~NativeBackgroundTime();
  NativeBackgroundTime(const NativeBackgroundTime&) = delete;
  NativeBackgroundTime& operator=(const NativeBackgroundTime&) = delete;

  // start()
  //
  // Asks the system for a grant named `name`; `expired` is kept until the
  // grant ends. When the system gives nothing, the job runs on without a grant
  // and nothing is reported.
  void start(std::string_view name, std::function<void()> expired);
  void start(std::function<void()> expired) { start(defaultName, std::move(expired)); }

  // end()
  //
  // Ends the grant held, if any. Idempotent.
  void end();

  // The grant held, or BackgroundTime::invalid.
  [[nodiscard]] BackgroundTime::Identifier identifier() const noexcept {
    return grant_ ? grant_->identifier : BackgroundTime::invalid;
  }

 private:
  // One start()'s grant; its expiry handler holds it weakly, so an expiry can
  // only ever end the grant it was given for.
  struct Grant {
    BackgroundTime& system;
    BackgroundTime::Identifier identifier = BackgroundTime::invalid;
  };

  static void end(Grant& grant);

  BackgroundTime& system_;
  MainLoop& loop_;
  std::shared_ptr<Grant> grant_;
};

}  // namespace harmonova
