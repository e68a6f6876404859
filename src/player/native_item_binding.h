// NativeItemBinding: the system player's current item: installing it for a
// track (a saved file wins over the stream), its status and end, and the
// effects step that holds playback until the effects chain is attached to the
// item's audio tracks (or found unavailable), so that the first audible sample
// already passes through it. It owns the effects controller.
//
// Every step of an item acts only while the playback generation is the
// ticket taken when it was installed and the item is still the current one.
//
// Main loop only. The services and parts given to it must outlive it; while it
// is built only the effects read their settings from `effectsDefaults`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "effects/native_audio_effects.h"
#include "platform/audio_processing_tap.h"
#include "platform/player_item.h"
#include "platform/system_player.h"
#include "platform/user_defaults.h"
#include "player/native_playback_state.h"
#include "policy/saved_track.h"
#include "runtime/main_loop.h"
#include "runtime/subscription.h"
#include "runtime/task.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeMediaControls;
class NativeOfflineLibrary;
class NativePlaybackStatus;
class NativeRateControl;
class NativeSnapshots;
class NativeTransport;

class NativeItemBinding {
 public:
  // The effects keep their settings in `effectsDefaults` and make their taps
  // with `taps`.
  NativeItemBinding(MainLoop& loop, SystemPlayer& systemPlayer, UserDefaults& effectsDefaults,
                    AudioProcessingTapFactory& taps, NativePlaybackState& playback,
                    const NativeOfflineLibrary& library, const NativeRateControl& rate,
                    NativeMediaControls& mediaControls, NativePlaybackStatus& status, NativeTransport& transport,
                    NativeSnapshots& snapshots);
  NativeItemBinding(const NativeItemBinding&) = delete;
  NativeItemBinding& operator=(const NativeItemBinding&) = delete;

  // install()
  //
  // Activates the audio session and installs, paused, an item for `track`
  // under `ticket`; it plays once its effects step is done and play is still
  // wanted. Failures take the common failure path.
  void install(const SavedTrack& track, std::int64_t ticket);

  // Lets go of the item with its effects, the load watchdog and its observers.
  void release();
  // Stops the effects step, if one runs; the item stays held.
  void cancelEffects() { effectsTask_.cancel(); }

  // The system player's time in its current item; none without an item or
  // while the item has not settled (ready or failed) yet.
  [[nodiscard]] std::optional<double> itemTime() const;

  [[nodiscard]] NativeAudioEffects& audioEffects() noexcept { return audioEffects_; }

 private:
  // A step of `ticket` about `item` may still act on it.
  [[nodiscard]] bool ownsItem(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item) const;
  void itemStatusChanged(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item, PlayerItemStatus status);
  void itemEnded(std::int64_t ticket);
  [[nodiscard]] Task<void> effectsTask(std::int64_t ticket, std::shared_ptr<PlayerItem> item);

  MainLoop& loop_;
  SystemPlayer& systemPlayer_;
  NativePlaybackState& playback_;
  const NativeOfflineLibrary& library_;
  const NativeRateControl& rate_;
  NativeMediaControls& mediaControls_;
  NativePlaybackStatus& status_;
  NativeTransport& transport_;
  NativeSnapshots& snapshots_;
  NativeAudioEffects audioEffects_;
  Subscription itemObservation_;
  Subscription endObserver_;
  TaskHandle<> effectsTask_;
  // Expires with the binding, so that the effects step unwinding after it can tell.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
