// NativeTransport: transport and queue commands: pause, resume, stop, seek,
// previous and next, the pause around an audio interruption and the step
// aside for a room; taking over the page's queue, and playing the saved
// library as the offline queue with its own repeat mode and shuffle.
//
// Starting a track is always left to NativeTrackStart; these commands decide
// whether the existing item can simply be paused, played or moved.
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_session.h"
#include "platform/remote_controls.h"
#include "platform/system_player.h"
#include "player/native_playback_state.h"
#include "player/published.h"
#include "policy/native_room_binding.h"
#include "policy/saved_track.h"

namespace harmonova {

class NativeItemBinding;
class NativeMediaControls;
class NativeOfflineLibrary;
class NativePlaybackStatus;
class NativeRateControl;
class NativeSnapshots;
class NativeTrackStart;

class NativeTransport {
 public:
  NativeTransport(SystemPlayer& systemPlayer, AudioSession& audioSession, RemoteControls& remoteControls,
                  NativePlaybackState& playback, NativeRoomBinding& roomBinding, const NativeOfflineLibrary& library,
                  const NativeRateControl& rate,
                  NativeTrackStart& starter, NativeItemBinding& items, NativePlaybackStatus& status,
                  NativeMediaControls& mediaControls, NativeSnapshots& snapshots);
  NativeTransport(const NativeTransport&) = delete;
  NativeTransport& operator=(const NativeTransport&) = delete;

  // Published: "off" (initial), "all" or "one", and shuffle, of the queues
  // started from the library.
  [[nodiscard]] const Published<std::string>& offlineRepeatMode() const noexcept { return offlineRepeatMode_; }
  [[nodiscard]] const Published<bool>& offlineShuffle() const noexcept { return offlineShuffle_; }

  // pause()
  //
  // Play is no longer wanted: stops a preparation, the effects step and the
  // load watchdog, pauses the system player, state "paused", publishes.
  void pause();

  // resume()
  //
  // Continues the current track (nothing while a room owns playback or no
  // track is current): the item it has, or, when that is missing, failed or
  // still waits for its effects, the track started again from where it was
  // (from 0 after its end or within 0.1 s of it).
  void resume();

  // stop()
  //
  // Full reset: no item, no current track, "paused", the now-playing
  // information cleared, the audio session given back. The queue stays.
  void stop();

  // seek()
  //
  // Moves to `position` seconds (at least 0, at most the item's known
  // duration); a position that is not finite does nothing. Publishes nothing.
  void seek(double position);

  // advance()
  //
  // The next (`direction` 1) or previous (-1) entry of the queue, by its
  // repeat mode and shuffle; back within a track played for more than 3 s
  // restarts it. Without an entry: paused, or, `automatic` (the item ended),
  // left as it is. Nothing while solo playback is blocked.
  void advance(std::int64_t direction, bool automatic);

  // An audio interruption began: paused, with the generation kept so that
  // its end may resume the same track; its preparation and effects go on.
  void interrupt();
  // The interruption ended: the interrupted track resumes when nothing came
  // between and the system allows it (`shouldResume`).
  void endInterruption(bool shouldResume);

  // yieldToRoom()
  //
  // A room takes playback over: solo playback is torn down (new generation,
  // no item, "paused", no error), ready to continue later from where it was;
  // the current track stays, to be prepared again unless it is a local file.
  void yieldToRoom();

  // configureQueue()
  //
  // Takes over the page's queue (at most 200 tracks, repeat "off", "all" or
  // "one", index -1 to the last entry), imported tracks replaced by the
  // library's copies; the current track keeps its place. A queue the rules
  // refuse changes nothing and publishes nothing. Never starts or stops
  // playback.
  void configureQueue(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode, bool shuffle);

  // playOffline()
  //
  // Plays the saved library from `track` as the offline queue, with the
  // offline repeat mode and shuffle; nothing while a room owns playback or
  // when the track is not saved.
  void playOffline(const SavedTrack& track);

  // configureOffline()
  //
  // The offline queue's repeat mode ("off", "all" or "one"; anything else
  // does nothing) and shuffle, applied at once when the offline queue plays.
  void configureOffline(std::string_view repeatMode, bool shuffle);

 private:
  SystemPlayer& systemPlayer_;
  AudioSession& audioSession_;
  RemoteControls& remoteControls_;
  NativePlaybackState& playback_;
  NativeRoomBinding& roomBinding_;
  const NativeOfflineLibrary& library_;
  const NativeRateControl& rate_;
  NativeTrackStart& starter_;
  NativeItemBinding& items_;
  NativePlaybackStatus& status_;
  NativeMediaControls& mediaControls_;
  NativeSnapshots& snapshots_;
  Published<std::string> offlineRepeatMode_{"off"};
  Published<bool> offlineShuffle_{false};
};

}  // namespace harmonova
