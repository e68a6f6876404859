// NativePlaybackState: the playback state that the parts of the native player
// share: the current track and its published state, the wish to play with the
// playback generation, the queue, where an item is to start and what still
// holds it back.
//
// Plain fields, one instance per player: the parts that play (starting a track,
// its item, the transport, the status mapping, the snapshots) change them by
// the rules of their own operations. The concerns around playback (rate, rooms,
// media controls) are handed only the fields they read or change.
//
// Main loop only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "player/published.h"
#include "policy/playback_intent.h"
#include "policy/queue_policy.h"
#include "policy/saved_track.h"

namespace harmonova {

struct NativePlaybackState {
  // The generation of the latest start: every step's ticket.
  [[nodiscard]] std::int64_t generation() const noexcept { return intent.generation(); }
  // A step of `ticket` may still start or keep playing.
  [[nodiscard]] bool ownsPlayback(std::int64_t ticket) const noexcept {
    return generation() == ticket && intent.wantsPlay();
  }

  // Published: the track loaded or being prepared, "paused" (initial),
  // "loading", "playing", "ended" or "error", the last user-facing error
  // ("" for none), and position and duration in seconds.
  Published<std::optional<SavedTrack>> current;
  Published<std::string> state{"paused"};
  Published<std::string> error;
  Published<double> playbackPosition{0};
  Published<double> playbackDuration{0};

  PlaybackIntent intent;
  // The queue being played was started from the saved library.
  bool offlineQueue = false;
  QueuePolicy queue;
  // The id of the catalog reference that the current resolved track stands for.
  std::optional<std::string> selectionAlias;
  // The current track must be resolved or prepared before an item can be installed.
  bool needsPreparation = false;
  // An item is installed but its effects are not attached yet: playback is held.
  bool needsEffectsPreparation = false;
  // Seconds: where an item starts once it is ready; also the reported
  // position while the system player's time is not finite.
  double requestedPosition = 0;
};

}  // namespace harmonova
