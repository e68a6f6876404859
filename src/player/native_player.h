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
// Its implementation is split by concern over native_player*.cpp, one file per
// group of operations, so that each stays readable and later concerns add
// files rather than grow these: state and construction (native_player.cpp),
// snapshots and client intent (_publish), starting a track (_play),
// installing an item (_install), transport and queue (_transport), the audio
// session (_audio_session), the desktop's media controls (_remote), rooms
// and media commands (_rooms), rate, volume and sleep timer (_rate),
// downloads into the offline library (_downloads) and the import of local
// audio files (_import).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event_sink.h"
#include "base/json.h"
#include "effects/native_audio_effects.h"
#include "library/local_audio_files.h"
#include "platform/audio_session.h"
#include "platform/player_item.h"
#include "platform/remote_controls.h"
#include "runtime/subscription.h"
#include "platform/user_defaults.h"
#include "player/player_platform.h"
#include "player/published.h"
#include "policy/native_client_intent.h"
#include "policy/native_rate_binding.h"
#include "policy/native_room_binding.h"
#include "policy/native_room_command.h"
#include "policy/playback_intent.h"
#include "policy/playback_settings.h"
#include "policy/queue_policy.h"
#include "policy/saved_track.h"
#include "runtime/task.h"
#include "service/audio_preparation.h"
#include "runtime/weak_handle.h"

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

  // What the switch to the offline screen captures and hands back: the room
  // binding's generation and the bound client at that moment.
  class OfflineHandoff {
   private:
    friend class NativePlayer;
    OfflineHandoff(std::int64_t generation, std::optional<std::string> client, std::optional<std::int64_t> request)
        : generation_(generation), client_(std::move(client)), request_(request) {}
    std::int64_t generation_;
    std::optional<std::string> client_;
    std::optional<std::int64_t> request_;
  };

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

  // mediaCommand()
  //
  // The one entry of every transport request that is not the page's own
  // ("play", "pause", "next", "previous", "seek" with a value): solo it acts
  // on the player (refused while solo playback is blocked); while a room owns
  // playback it becomes a "room-command" for the page (at most 8 pending).
  // True when carried out or forwarded.
  bool mediaCommand(std::string_view command, std::optional<double> value);

  // configureRoom()
  //
  // A room snapshot (the whole "roomOwner" message) from the owning client: a
  // room taking playback over stops native playback; a room giving it up
  // forgets its pending commands. True when accepted.
  bool configureRoom(const Json& body, std::string_view client, std::int64_t request);

  // roomCommandResult()
  //
  // The page's answer (the whole "roomCommandResult" message) to one of its
  // pending commands: done, failed ("room-command-result" "error") or still
  // pending (the deadline moves once, to at most 63 s after the command was
  // made). True when accepted.
  bool roomCommandResult(const Json& body, std::string_view client, std::int64_t request);

  // canDeliverRoomCommand()
  //
  // Whether a held "room-command" detail may still reach the page: its
  // command is pending, still owned by the room in control at this moment,
  // and its client still owns the client intent.
  [[nodiscard]] bool canDeliverRoomCommand(const Json& detail) const;

  // offlineHandoff() / finishOfflineHandoff()
  //
  // The two halves of the switch to the offline screen. Finishing succeeds
  // only when the same client is still bound and the room binding has not
  // moved since: the room is handed back, solo playback blocked, its
  // commands forgotten and playback paused.
  [[nodiscard]] OfflineHandoff offlineHandoff() const;
  bool finishOfflineHandoff(const OfflineHandoff& handoff);

  // parentDocumentReplaced()
  //
  // The web view's document was replaced or lost: its room snapshot and
  // pending commands are forgotten.
  void parentDocumentReplaced();

  // volume()
  //
  // The system player's volume: `value` clamped to 0 ... 1, 1 when not finite.
  void volume(double value);

  // configureRate()
  //
  // The page's "rate" message. With "revision" or "preservesPitch" a
  // revisioned change ("value" and "preservesPitch" together, from the owning
  // client); otherwise a change of "value" alone, unless the client holds a
  // revisioned one. Applied to the player and stored under
  // "native_rate_settings_v1". True when applied.
  bool configureRate(const Json& body, std::optional<std::string_view> client, std::optional<std::int64_t> request);

  // sleep()
  //
  // The sleep timer: 15, 30, 45 or 60 minutes from now on the wall clock
  // (playback pauses then), 0 to switch it off; other values change nothing.
  void sleep(std::int64_t minutes);

  // publish()
  //
  // Recomputes position and duration and sends "effects", "selection" (when
  // the queue's current entry is the current track) and "playback" (unless
  // the offline queue plays), and sets the now-playing information; while a
  // room owns playback only the room's now-playing information.
  void publish();

  // download()
  //
  // Saves `track` (a catalog stream or reference) into the offline library:
  // one job per requested id, reported as "download" events ("loading", then
  // "ready" or "error"). An imported track lists the library instead, a saved
  // id is "ready" at once, and a request while its id's job runs sends nothing.
  void download(SavedTrack track);

  // removeDownload()
  //
  // Takes the saved track `id` out of the library: cancels that id's download
  // job, rewrites the index without it, deletes its file and sends the list.
  // An id that is not saved changes nothing and sends nothing.
  void removeDownload(std::string_view id);

  // listDownloads()
  //
  // Sends the library as "download" {"state": "list", "tracks": ...} and
  // publishes.
  void listDownloads();

  // storedBytes()
  //
  // The bytes of all audio files in the library directory now, listed or not.
  [[nodiscard]] std::int64_t storedBytes() const;

  // importAudio()
  //
  // Imports 1 to 20 picked files, one after the other, as local tracks of the
  // library, reported as "download" events with "import" true. One import at
  // a time: a call while one runs only sends the busy error.
  void importAudio(std::vector<std::filesystem::path> files);

  // importCancelled()
  //
  // Sends "download" {"state": "cancelled", "import": true, "importing": false}.
  void importCancelled();

  // An import job runs.
  [[nodiscard]] bool importing() const noexcept { return importTask_.valid(); }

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
  // Waits until the service has the audio at `audio` ready (for playback
  // and for a download alike), polling with prepareRequest().
  [[nodiscard]] Task<void> awaitPrepared(std::string audio);
  [[nodiscard]] Task<AudioPreparation::Reply> prepareRequest(Url url, Duration timeout, std::string expected);
  void preparationExpired(std::int64_t ticket);

  // Installing an item, and letting go of it with all that works on it (its
  // preparation, its effects, the load watchdog, its observers).
  void install(const SavedTrack& track, std::int64_t ticket);
  void releaseItem();
  void itemStatusChanged(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item, PlayerItemStatus status);
  void itemEnded(std::int64_t ticket);
  [[nodiscard]] Task<void> effectsTask(std::int64_t ticket, std::shared_ptr<PlayerItem> item);

  // Transport.
  void advance(std::int64_t direction, bool automatic);

  // The audio session and the media controls.
  void activate();
  void observeAudio();
  void interrupted(AudioSessionInterruption interruption);
  void configureRemote();
  void refreshRemoteAvailability();

  // Rooms.
  [[nodiscard]] double uptimeSeconds() const;
  void clearRoomCommands();
  void scheduleRoomTimeout(const NativeRoomCommand& command);
  [[nodiscard]] Task<void> roomTimeoutTask(NativeRoomCommand command, Duration delay);
  void emitRoomResult(const NativeRoomCommand& command, std::string_view state, std::string_view error);

  // Rate and sleep timer.
  // The pitch algorithm the rate preferences ask of every item.
  [[nodiscard]] PitchAlgorithm pitchAlgorithm() const noexcept;
  void applyRatePreferences();
  [[nodiscard]] Task<void> sleepTask(std::int64_t minutes, double deadline);

  // Downloads and import. A ticket (a random UUID) tells a job from a later
  // one of the same id, or from a later import.
  using Ticket = std::string;
  // The library's track `id`; null when it holds none.
  [[nodiscard]] const SavedTrack* savedTrack(std::string_view id) const;
  // The track's file in the library, when it can have one.
  [[nodiscard]] std::optional<std::filesystem::path> file(const SavedTrack& track) const;
  // The library in its page form.
  [[nodiscard]] Json libraryObjects() const;
  void downloadEvent(Json detail);
  [[nodiscard]] Task<void> downloadJob(SavedTrack track, Ticket ticket);
  [[nodiscard]] Task<void> saveDownload(SavedTrack track);
  void downloadExpired(const std::string& id, const Ticket& ticket);
  [[nodiscard]] Task<void> importJob(std::vector<std::filesystem::path> files, Ticket ticket);
  [[nodiscard]] Task<void> importFile(std::filesystem::path picked);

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
  std::vector<Subscription> audioObservers_;
  PlaybackIntent intent_;
  bool offlineQueue_ = false;
  QueuePolicy queue_;
  std::optional<std::string> selectionAlias_;
  NativeClientIntent clientIntent_;
  NativeRoomBinding roomBinding_;
  std::map<std::string, NativeRoomCommand> roomCommands_;
  std::map<std::string, TaskHandle<>> roomCommandTasks_;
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
  TaskHandle<> sleepTask_;
  TaskHandle<> watchdog_;
  // Keyed by the id as requested.
  std::map<std::string, TaskHandle<>, std::less<>> downloadTasks_;
  std::map<std::string, Ticket, std::less<>> downloadTickets_;
  TaskHandle<> importTask_;
  std::optional<Ticket> importTicket_;
  std::filesystem::path directory_;
  std::filesystem::path index_;
  // How the start found the index: one it could not read is never written
  // in this session.
  LocalAudioFiles::Index::State indexState_ = LocalAudioFiles::Index::State::missing;
  std::vector<std::pair<RemoteCommand, Subscription>> remoteTargets_;

  // Expires with the player, so that work it posted or that unwinds after it
  // (a task's clean-up, a background-time expiry) can tell it is gone.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
