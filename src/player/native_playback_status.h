// NativePlaybackStatus: the player state that follows the system player's
// time control status, the 30-second load watchdog and the common failure
// path.
//
// While play is wanted the state is "playing", "loading" or "paused" as the
// system player plays, waits or stops; "error" and "ended" are left only by an
// explicit request, and a track that is still being prepared or waits for its
// effects has no say yet. A load that stays "loading" for 30 s fails with the
// slow-load error. One watchdog at a time; it belongs to the generation that
// started it.
//
// Main loop only. The services and parts given to it must outlive it; it
// observes `systemPlayer` from construction on, until it is destroyed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_player.h"
#include "player/native_playback_state.h"
#include "policy/native_room_binding.h"
#include "runtime/main_loop.h"
#include "runtime/subscription.h"
#include "runtime/task.h"

namespace harmonova {

class NativeItemBinding;
class NativeSnapshots;

class NativePlaybackStatus {
 public:
  NativePlaybackStatus(MainLoop& loop, SystemPlayer& systemPlayer, NativePlaybackState& playback,
                       const NativeRoomBinding& roomBinding, NativeItemBinding& items, NativeSnapshots& snapshots);
  NativePlaybackStatus(const NativePlaybackStatus&) = delete;
  NativePlaybackStatus& operator=(const NativePlaybackStatus&) = delete;

  // Starts the load watchdog unless one runs.
  void watch();
  // Stops the load watchdog, if one runs.
  void stopWatchdog() { watchdog_ = {}; }

  // fail()
  //
  // The common failure path: play is no longer wanted, the effects step and
  // the watchdog stop, the system player pauses; "error" with `message`,
  // published. The track and its item stay for a retry.
  void fail(std::string message);

 private:
  void timeControlStatusChanged();
  [[nodiscard]] Task<void> watchdogTask(std::int64_t ticket);

  MainLoop& loop_;
  SystemPlayer& systemPlayer_;
  NativePlaybackState& playback_;
  const NativeRoomBinding& roomBinding_;
  NativeItemBinding& items_;
  NativeSnapshots& snapshots_;
  Subscription statusObservation_;
  TaskHandle<> watchdog_;
};

}  // namespace harmonova
