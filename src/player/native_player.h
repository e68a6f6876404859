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
// Its implementation is split by concern over native_player*.cpp: this file's
// state and construction (native_player.cpp), snapshots and client intent
// (_publish), starting a track (_play), installing an item (_install),
// transport commands (_transport) and the audio session (_audio_session).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/event_sink.h"
#include "base/json.h"
#include "effects/native_audio_effects.h"
#include "platform/player_item.h"
#include "platform/subscription.h"
#include "platform/user_defaults.h"
#include "player/player_platform.h"
#include "player/published.h"
#include "policy/native_client_intent.h"
#include "policy/native_rate_binding.h"
#include "policy/native_room_binding.h"
#include "policy/playback_intent.h"
#include "policy/playback_settings.h"
#include "policy/queue_policy.h"
#include "policy/saved_track.h"
#include "runtime/task.h"
#include "service/audio_preparation.h"

namespace harmonova {

class NativePlayer final {
 public:
  // The user-defaults key of the stored rate preferences.
  static constexpr std::string_view rateSettingsKey = "native_rate_settings_v1";

  // Builds the one player, in this order: the library directory (created,
  // a failure ignored), the stored rate (when at most 1024 bytes decode), the
  // library index read whole (at most 1,000,000 bytes), kept to the tracks
  // whose files exist, then recovered; then the periodic observer and the
  // time-control observation. The effects controller keeps its settings in
  // `platform.standardDefaults`, the rate lives in `defaults`. Publishes
  // nothing, emits nothing, never fails.
  NativePlayer(PlayerPlatform platform, UserDefaults& defaults);
  ~NativePlayer();
  NativePlayer(const NativePlayer&) = delete;
  NativePlayer& operator=(const NativePlayer&) = delete;

  // The page-event sink; empty (the initial value) sends nothing.
  void setEmit(EventSink emit) { emit_ = std::move(emit); }

  // Published fields.
  // The saved offline library, in the order of "index.json".
  [[nodiscard]] const Published<std::vector<SavedTrack>>& tracks() const noexcept { return tracks_; }
  // The track loaded or being prepared.
  [[nodiscard]] const Published<std::optional<SavedTrack>>& current() const noexcept { return current_; }
  // "paused" (initial), "loading", "playing", "ended" or "error".
  [[nodiscard]] const Published<std::string>& state() const noexcept { return state_; }
  // The last user-facing error text; "" for none.
  [[nodiscard]] const Published<std::string>& error() const noexcept { return error_; }
  // Seconds; refreshed by publish(), set by seek().
  [[nodiscard]] const Published<double>& playbackPosition() const noexcept { return playbackPosition_; }
  // Seconds: the item's finite duration, else the track's own, else 0.
  [[nodiscard]] const Published<double>& playbackDuration() const noexcept { return playbackDuration_; }
  // "off" (initial), "all" or "one"; of the queues started from the library.
  [[nodiscard]] const Published<std::string>& offlineRepeatMode() const noexcept { return offlineRepeatMode_; }
  [[nodiscard]] const Published<bool>& offlineShuffle() const noexcept { return offlineShuffle_; }

  // The queue being played was started from the saved library.
  [[nodiscard]] bool isOfflineQueue() const noexcept { return offlineQueue_; }
  // A room holds a current, active snapshot: it owns playback.
  [[nodiscard]] bool hasRoomOwner() const { return roomBinding_.current() != nullptr; }

  // The "capabilities" detail: the seven capability flags and the bound
  // client's identity fields.
  [[nodiscard]] Json capabilities() const;

  // acceptClientIntent()
  //
  // With both `client` and `request`: whether the client intent accepts them
  // (binding the client when it does; another client only with `handshake`).
  // With either missing: true exactly while no client is bound; no change.
  [[nodiscard]] bool acceptClientIntent(std::optional<std::string_view> client, std::optional<std::int64_t> request,
                                        bool handshake);

  // ownsClientIntent()
  //
  // True when `client` is the bound client and `request` its request number.
  [[nodiscard]] bool ownsClientIntent(std::string_view client, std::int64_t request) const;

  // configureEffects()
  //
  // The page's effects "config" under `revision`, from the owning client only.
  // When the effects accept it, sends "effects" and returns true.
  bool configureEffects(const Json& config, std::int64_t revision, std::string_view client, std::int64_t request);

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
            std::optional<std::int64_t> queueIndex = std::nullopt);

  // configureQueue()
  //
  // Takes over the page's queue (at most 200 tracks, repeat "off", "all" or
  // "one", index -1 to the last entry), imported tracks replaced by the
  // library's copies; the current track keeps its place. A queue the rules
  // refuse changes nothing and publishes nothing. Never starts or stops
  // playback.
  void configureQueue(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode, bool shuffle);

  // pause()
  //
  // Play is no longer wanted: stops a preparation, the effects step and the
  // load watchdog, pauses the system player, state "paused", publishes.
  void pause();

  // publish()
  //
  // Recomputes position and duration and sends "effects", "selection" (when
  // the queue's current entry is the current track) and "playback" (unless
  // the offline queue plays), and sets the now-playing information; while a
  // room owns playback only the room's now-playing information.
  void publish();

 private:
  // Construction.
  void loadRatePreferences(UserDefaults& defaults);
  void loadLibrary();

  // The generation of the latest start: every step's ticket.
  [[nodiscard]] std::int64_t generation() const noexcept { return intent_.generation(); }
  // A step of `ticket` may still start or keep playing.
  [[nodiscard]] bool ownsPlayback(std::int64_t ticket) const noexcept {
    return generation() == ticket && intent_.wantsPlay();
  }
  // A step of `ticket` about `item` may still act on it.
  [[nodiscard]] bool ownsItem(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item) const;

  // State: the time control status mapping, the load watchdog, the common
  // failure path.
  void timeControlStatusChanged();
  void watch();
  [[nodiscard]] Task<void> watchdogTask(std::int64_t ticket);
  void fail(std::string message);

  // Snapshots.
  void transportEvent(const std::string& name, Json detail);
  [[nodiscard]] Json effectsStatus() const;
  void publishRoom(const NativeRoomTransport& room);
  [[nodiscard]] bool rateApplied() const;

  // Starting a track.
  [[nodiscard]] Task<void> preparationTask(SavedTrack track, std::int64_t ticket);
  [[nodiscard]] Task<void> prepare(const SavedTrack& track, std::int64_t ticket);
  [[nodiscard]] Task<AudioPreparation::Reply> prepareRequest(Url url, Duration timeout, std::string expected);
  void preparationExpired(std::int64_t ticket);

  // Installing an item.
  void install(const SavedTrack& track, std::int64_t ticket);
  void itemStatusChanged(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item, PlayerItemStatus status);
  void itemEnded(std::int64_t ticket);
  [[nodiscard]] Task<void> effectsTask(std::int64_t ticket, std::shared_ptr<PlayerItem> item);

  // The audio session.
  void activate();

  // Published, in declaration order of the data model.
  Published<std::vector<SavedTrack>> tracks_;
  Published<std::optional<SavedTrack>> current_;
  Published<std::string> state_{"paused"};
  Published<std::string> error_;
  Published<double> playbackPosition_{0};
  Published<double> playbackDuration_{0};
  Published<std::string> offlineRepeatMode_{"off"};
  Published<bool> offlineShuffle_{false};

  EventSink emit_;
  PlayerPlatform platform_;
  SystemPlayer& player_;
  Subscription tick_;
  Subscription itemObservation_;
  Subscription statusObservation_;
  Subscription endObserver_;
  PlaybackIntent intent_;
  bool offlineQueue_ = false;
  QueuePolicy queue_;
  std::optional<std::string> selectionAlias_;
  NativeClientIntent clientIntent_;
  NativeRoomBinding roomBinding_;
  Duration roomSampledAt_;
  TaskHandle<> preparationTask_;
  TaskHandle<> effectsTask_;
  bool needsEffectsPreparation_ = false;
  NativeAudioEffects audioEffects_;
  bool needsPreparation_ = false;
  double requestedPosition_ = 0;
  PlaybackSettings settings_;
  NativeRateBinding rateBinding_;
  UserDefaults& rateDefaults_;
  TaskHandle<> watchdog_;
  std::filesystem::path directory_;
  std::filesystem::path index_;

  // Expires with the player, so that work it posted or that unwinds after it
  // (a task's clean-up, a background-time expiry) can tell it is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace harmonova
