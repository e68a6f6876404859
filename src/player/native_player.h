// NativePlayer: the application's one native player. It plays the page's queue
// (and the saved library, as the offline queue) through the system player, one
// item at a time, each through the effects chain; it keeps the saved offline
// library list, the queue, the client intent, the room binding, the rate and
// the effects controller, and owns every task of playback.
//
// The page learns what it does only from the events handed to the sink set
// with setEmit(): "effects", "selection" and "playback" on every publish(),
// the 0.5-second tick included. The native screens read the eight published
// fields and observe them (each announces every assignment before it happens).
//
//   NativePlayer player(platform, standardDefaults);
//   player.setEmit([&shell](const std::string& name, const Json& detail) { shell.event(name, detail); });
//   player.play(track, /*position=*/12.5);
//
// Every asynchronous step of a track acts only while the playback generation
// is still the ticket taken when the track started; starting another track
// (or stopping) silences all of the old one's steps at once.
//
// Main loop only. Never throws. The platform objects must outlive the player;
// destroying the player cancels its tasks and ends its registrations.
//
// It is built of one part per concern, each owning what only it touches and
// handed, by reference, the shared playback state it reads or changes
// (NativePlaybackState) and the few other parts it calls: the library
// (NativeOfflineLibrary), rate, volume and sleep timer (NativeRateControl),
// snapshots and client intent (NativeSnapshots), the item and its effects
// (NativeItemBinding), the state mapping and the load watchdog
// (NativePlaybackStatus), starting a track (NativeTrackStart), transport and
// queue (NativeTransport), the audio session and media controls
// (NativeMediaControls). The parts whose operations are wholly the player's
// own bring them with them: downloads (NativeDownloads), imports
// (NativeImports), rooms and media commands (NativeRoomCommands, with the
// pending commands in NativeRoomSession).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.h"
#include "base/json.h"
#include "platform/user_defaults.h"
#include "player/native_downloads.h"
#include "player/native_imports.h"
#include "player/native_item_binding.h"
#include "player/native_media_controls.h"
#include "player/native_offline_library.h"
#include "player/native_playback_state.h"
#include "player/native_playback_status.h"
#include "player/native_rate_control.h"
#include "player/native_room_commands.h"
#include "player/native_snapshots.h"
#include "player/native_track_start.h"
#include "player/native_transport.h"
#include "player/player_platform.h"
#include "player/published.h"
#include "policy/saved_track.h"

namespace harmonova {

class NativePlayer final : public NativeDownloads, public NativeImports, public NativeRoomCommands {
 public:
  // The user-defaults key of the stored rate preferences.
  static constexpr std::string_view rateSettingsKey = NativeRateControl::rateSettingsKey;

  // Builds the one player, in this order: the stored rate (when at most 1024
  // bytes decode), the library directory (created, a failure ignored), the
  // library index read whole (at most 1,000,000 bytes), kept to the tracks
  // whose files exist, then recovered; then the periodic observer, the
  // time-control observation, the audio session's observers and the media
  // controls. The effects controller keeps its settings in
  // `platform.standardDefaults`, the rate lives in `defaults`. Publishes
  // nothing, emits nothing, never fails.
  NativePlayer(PlayerPlatform platform, UserDefaults& defaults);
  ~NativePlayer();
  NativePlayer(const NativePlayer&) = delete;
  NativePlayer& operator=(const NativePlayer&) = delete;

  // The page-event sink; empty (the initial value) sends nothing.
  void setEmit(EventSink emit) { snapshots_.setEmit(std::move(emit)); }

  // Published fields (the saved library, tracks(), comes with the downloads).
  // The track loaded or being prepared.
  [[nodiscard]] const Published<std::optional<SavedTrack>>& current() const noexcept { return playback_.current; }
  // "paused" (initial), "loading", "playing", "ended" or "error".
  [[nodiscard]] const Published<std::string>& state() const noexcept { return playback_.state; }
  // The last user-facing error text; "" for none.
  [[nodiscard]] const Published<std::string>& error() const noexcept { return playback_.error; }
  // Seconds; refreshed by publish(), set by seek().
  [[nodiscard]] const Published<double>& playbackPosition() const noexcept { return playback_.playbackPosition; }
  // Seconds: the item's finite duration, else the track's own, else 0.
  [[nodiscard]] const Published<double>& playbackDuration() const noexcept { return playback_.playbackDuration; }
  // "off" (initial), "all" or "one"; of the queues started from the library.
  [[nodiscard]] const Published<std::string>& offlineRepeatMode() const noexcept {
    return transport_.offlineRepeatMode();
  }
  [[nodiscard]] const Published<bool>& offlineShuffle() const noexcept { return transport_.offlineShuffle(); }

  // The queue being played was started from the saved library.
  [[nodiscard]] bool isOfflineQueue() const noexcept { return playback_.offlineQueue; }

  // The "capabilities" detail: the seven capability flags and the bound
  // client's identity fields.
  [[nodiscard]] Json capabilities() const { return snapshots_.capabilities(); }

  // acceptClientIntent()
  //
  // With both `client` and `request`: whether the client intent accepts them
  // (binding the client when it does; another client only with `handshake`).
  // With either missing: true exactly while no client is bound; no change.
  [[nodiscard]] bool acceptClientIntent(std::optional<std::string_view> client, std::optional<std::int64_t> request,
                                        bool handshake) {
    return snapshots_.acceptClientIntent(client, request, handshake);
  }

  // ownsClientIntent()
  //
  // True when `client` is the bound client and `request` its request number.
  [[nodiscard]] bool ownsClientIntent(std::string_view client, std::int64_t request) const {
    return snapshots_.ownsClientIntent(client, request);
  }

  // configureEffects()
  //
  // The page's effects "config" under `revision`, from the owning client only.
  // When the effects accept it, sends "effects" and returns true.
  bool configureEffects(const Json& config, std::int64_t revision, std::string_view client, std::int64_t request) {
    return snapshots_.configureEffects(config, revision, client, request);
  }

  // play()
  //
  // Starts `track` under a new playback generation, at `position` seconds
  // (not finite or negative: 0). Ignored while a room owns playback, and, with
  // `queueIndex`, unless that entry of the queue is the track (a catalog
  // reference may stand for its resolved entry). A catalog reference is
  // resolved first, and a track that is not saved is prepared by the service
  // first when `prepare`; otherwise its item is installed at once. Failures
  // become the error state. `localQueue` marks a track of the offline queue.
  void play(SavedTrack track, double position = 0, bool localQueue = false, bool prepare = false,
            std::optional<std::int64_t> queueIndex = std::nullopt) {
    starter_.play(std::move(track), position, localQueue, prepare, queueIndex);
  }

  // configureQueue()
  //
  // Takes over the page's queue (at most 200 tracks, repeat "off", "all" or
  // "one", index -1 to the last entry), imported tracks replaced by the
  // library's copies; the current track keeps its place. A queue the rules
  // refuse changes nothing and publishes nothing. Never starts or stops
  // playback.
  void configureQueue(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode, bool shuffle) {
    transport_.configureQueue(std::move(tracks), index, repeatMode, shuffle);
  }

  // pause()
  //
  // Play is no longer wanted: stops a preparation, the effects step and the
  // load watchdog, pauses the system player, state "paused", publishes.
  void pause() { transport_.pause(); }

  // resume()
  //
  // Continues the current track (nothing while a room owns playback or no
  // track is current): the item it has, or, when that is missing, failed or
  // still waits for its effects, the track started again from where it was
  // (from 0 after its end or within 0.1 s of it).
  void resume() { transport_.resume(); }

  // stop()
  //
  // Full reset: no item, no current track, "paused", the now-playing
  // information cleared, the audio session given back. The queue stays.
  void stop() { transport_.stop(); }

  // seek()
  //
  // Moves to `position` seconds (at least 0, at most the item's known
  // duration); a position that is not finite does nothing. Publishes nothing.
  void seek(double position) { transport_.seek(position); }

  // playOffline()
  //
  // Plays the saved library from `track` as the offline queue, with the
  // offline repeat mode and shuffle; nothing while a room owns playback or
  // when the track is not saved.
  void playOffline(const SavedTrack& track) { transport_.playOffline(track); }

  // configureOffline()
  //
  // The offline queue's repeat mode ("off", "all" or "one"; anything else
  // does nothing) and shuffle, applied at once when the offline queue plays.
  void configureOffline(std::string_view repeatMode, bool shuffle) { transport_.configureOffline(repeatMode, shuffle); }

  // volume()
  //
  // The system player's volume: `value` clamped to 0 ... 1, 1 when not finite.
  void volume(double value) { rate_.volume(value); }

  // configureRate()
  //
  // The page's "rate" message. With "revision" or "preservesPitch" a
  // revisioned change ("value" and "preservesPitch" together, from the owning
  // client); otherwise a change of "value" alone, unless the client holds a
  // revisioned one. Applied to the player and stored under
  // "native_rate_settings_v1". True when applied.
  bool configureRate(const Json& body, std::optional<std::string_view> client, std::optional<std::int64_t> request) {
    return rate_.configureRate(body, client, request);
  }

  // sleep()
  //
  // The sleep timer: 15, 30, 45 or 60 minutes from now on the wall clock
  // (playback pauses then), 0 to switch it off; other values change nothing.
  void sleep(std::int64_t minutes) { rate_.sleep(minutes); }

  // publish()
  //
  // Recomputes position and duration and sends "effects", "selection" (when
  // the queue's current entry is the current track) and "playback" (unless
  // the offline queue plays), and sets the now-playing information; while a
  // room owns playback only the room's now-playing information.
  void publish() { snapshots_.publish(); }

 private:
  // In the order of building: each part calls the others only once built.
  NativePlaybackState playback_;
  NativeRateControl rate_;
  NativeOfflineLibrary library_;
  NativeItemBinding items_;
  NativeSnapshots snapshots_;
  NativePlaybackStatus status_;
  NativeTrackStart starter_;
  NativeTransport transport_;
  NativeMediaControls media_;
};

}  // namespace harmonova
