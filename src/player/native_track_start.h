// NativeTrackStart: starting a track under a new playback generation: the
// checks against the queue, the catalog resolution of a reference and the
// service's audio preparation (each preparation holding background time), then
// the installation of its item.
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/background_time.h"
#include "platform/http_session.h"
#include "player/native_audio_preparer.h"
#include "player/native_playback_state.h"
#include "policy/native_room_binding.h"
#include "policy/saved_track.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeItemBinding;
class NativeOfflineLibrary;
class NativePlaybackStatus;
class NativeRoomSession;
class NativeSnapshots;

class NativeTrackStart {
 public:
  NativeTrackStart(MainLoop& loop, BackgroundTime& backgroundTime, HttpSessionFactory& httpSessions,
                   NativePlaybackState& playback, const NativeOfflineLibrary& library, NativeRoomBinding& roomBinding,
                   NativeRoomSession& roomSession,
                   NativeItemBinding& items, NativePlaybackStatus& status, NativeSnapshots& snapshots);
  NativeTrackStart(const NativeTrackStart&) = delete;
  NativeTrackStart& operator=(const NativeTrackStart&) = delete;

  // play()
  //
  // Starts `track` under a new playback generation, at `position` seconds
  // (not finite or negative: 0). Ignored while a room owns playback, and, with
  // `queueIndex`, unless that entry of the queue is the track (a catalog
  // reference may stand for its resolved entry). A catalog reference is
  // resolved first, and a track that is not saved is prepared by the service
  // first when `prepare`; otherwise its item is installed at once. Failures
  // become the error state. `localQueue` marks a track of the offline queue.
  void play(SavedTrack track, double position, bool localQueue, bool prepare, std::optional<std::int64_t> queueIndex);

  // Stops a running preparation; the track still needs it.
  void cancelPreparation() { preparationTask_.cancel(); }
  // Lets go of the current item with all that works on it: its preparation,
  // its effects, the load watchdog, its observers.
  void releaseItem();

 private:
  [[nodiscard]] Task<void> preparationTask(SavedTrack track, std::int64_t ticket);
  [[nodiscard]] Task<void> prepare(const SavedTrack& track, std::int64_t ticket);
  void preparationExpired(std::int64_t ticket);

  MainLoop& loop_;
  BackgroundTime& backgroundTime_;
  HttpSessionFactory& httpSessions_;
  NativePlaybackState& playback_;
  const NativeOfflineLibrary& library_;
  NativeRoomBinding& roomBinding_;
  NativeRoomSession& roomSession_;
  NativeItemBinding& items_;
  NativePlaybackStatus& status_;
  NativeSnapshots& snapshots_;
  NativeAudioPreparer preparer_;
  TaskHandle<> preparationTask_;
  // Expires with the start, so that a preparation unwinding after it, or its
  // background time expiring, can tell.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
