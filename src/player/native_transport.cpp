/*
 * Carries out the playback controls on one shared playback state: the intent says what is wanted,
 * the system player does it, and a published snapshot shows the outcome. Starting a track is left
 * to the track starter, which resuming without a usable item, skipping and offline playback all go
 * through. seek() and yieldToRoom() publish nothing themselves; within this class the callers of
 * seek() publish afterwards. Calls that may start solo playback first check that no room stands in
 * the way.
 */
#include "player/native_transport.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/media_time.h"
#include "player/native_item_binding.h"
#include "player/native_media_controls.h"
#include "player/native_offline_library.h"
#include "player/native_playback_status.h"
#include "player/native_rate_control.h"
#include "player/native_snapshots.h"
#include "player/native_track_start.h"
#include "policy/media_policy.h"

namespace harmonova {

namespace {

constexpr std::string_view kAudioSystemUnavailable = "Аудиосистема временно недоступна. Повтори попытку.";

bool isRepeatMode(std::string_view mode) { return mode == "off" || mode == "all" || mode == "one"; }

}  // namespace

NativeTransport::NativeTransport(SystemPlayer& systemPlayer, AudioSession& audioSession,
                                 RemoteControls& remoteControls, NativePlaybackState& playback,
                                 NativeRoomBinding& roomBinding, const NativeOfflineLibrary& library, const NativeRateControl& rate,
                                 NativeTrackStart& starter, NativeItemBinding& items, NativePlaybackStatus& status,
                                 NativeMediaControls& mediaControls, NativeSnapshots& snapshots)
    : systemPlayer_(systemPlayer),
      audioSession_(audioSession),
      remoteControls_(remoteControls),
      playback_(playback),
      roomBinding_(roomBinding),
      library_(library),
      rate_(rate),
      starter_(starter),
      items_(items),
      status_(status),
      mediaControls_(mediaControls),
      snapshots_(snapshots) {}

void NativeTransport::pause() {
  playback_.intent.pause();
  // The tasks clear their own fields; a pause during preparation leaves the
  // track to be prepared (or its effects attached) again on resume.
  starter_.cancelPreparation();
  items_.cancelEffects();
  // Playback was halted on purpose, so the load watchdog must not go on running over it.
  status_.stopWatchdog();
  systemPlayer_.pause();
  playback_.state = "paused";
  snapshots_.publish();
}

void NativeTransport::resume() {
  if (roomBinding_.current() != nullptr || !playback_.current->has_value()) return;
  roomBinding_.chooseSolo();
  // Read now, because the state is overwritten with "loading" further down.
  const bool ended = *playback_.state == "ended";
  const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
  const std::optional<double> time = items_.itemTime();
  // While effects are still to be prepared the item's own time does not count. After a seek to 90
  // s in that phase, resuming starts from the requested 90.
  const double position = !time || playback_.needsEffectsPreparation ? playback_.requestedPosition : *time;
  const double duration = item ? item->duration() : 0;
  const double start = MediaPolicy::replayPosition(ended, position, duration);

  // Without a usable item the track starts again from where it was.
  if (!item || item->status() == PlayerItemStatus::failed || playback_.needsEffectsPreparation) {
    // No queue index is given, so play() skips its check against the queue and the track can
    // resume even if the queue no longer holds it. The preparation flag is passed on as it stands:
    // a start that was cut short is prepared again, a track already prepared is installed
    // directly.
    starter_.play(SavedTrack(**playback_.current), start, playback_.offlineQueue, playback_.needsPreparation,
                  std::nullopt);
    return;
  }
  try {
    // Activated before the intent changes, so a refusal by the audio system does not leave
    // playback marked as wanted.
    mediaControls_.activate();
  } catch (const std::exception&) {
    status_.fail(std::string(kAudioSystemUnavailable));
    return;
  }
  playback_.intent.resume();
  // The player would otherwise go on from where it stands, so a start from the beginning needs a
  // seek of its own.
  if (start == 0) seek(0);
  playback_.error = "";
  playback_.state = "loading";
  // Set before play(), which starts at the default rate; the chosen speed then holds from the
  // first moment.
  systemPlayer_.setDefaultRate(static_cast<float>(rate_.settings().rate()));
  systemPlayer_.play();
  status_.watch();
  snapshots_.publish();
}

void NativeTransport::stop() {
  playback_.intent.stop();
  // Cancels a running preparation as well, so it cannot install an item after the stop.
  starter_.releaseItem();
  playback_.needsPreparation = false;
  playback_.requestedPosition = 0;
  // Without a current track resume() does nothing. The queue is left as it is, so a skip can still
  // start one of its entries.
  playback_.current = std::nullopt;
  playback_.selectionAlias = std::nullopt;
  playback_.state = "paused";
  remoteControls_.setNowPlaying(std::nullopt);
  // Other applications may play again; a refusal changes nothing here.
  try {
    audioSession_.setActive(false, true);
  } catch (const std::exception&) {
  }
  snapshots_.publish();
}

void NativeTransport::seek(double position) {
  if (!std::isfinite(position)) return;
  const double requested = std::max(0.0, position);
  // Kept even when there is no item yet: the next resume() starts from here.
  playback_.requestedPosition = requested;
  const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
  const double duration = item ? item->duration() : 0;
  // With an item of 200 s, a seek to 250 sends the player to 200, while the requested position
  // stays 250. An unknown duration sets no limit.
  const double target = std::isfinite(duration) && duration > 0 ? std::min(requested, duration) : requested;
  // Zero tolerance on both sides asks for the exact position instead of a nearby one that is
  // quicker to reach.
  systemPlayer_.seek(MediaTime::fromSeconds(target, 600), MediaTime::zero(), MediaTime::zero());
  // Written at once, so a snapshot published right after the seek has a position even before the
  // player reports one.
  playback_.playbackPosition = target;
}

void NativeTransport::advance(std::int64_t direction, bool automatic) {
  if (roomBinding_.soloBlocked) return;
  // Back within a track that has played for a while restarts it.
  if (direction < 0 && systemPlayer_.currentTime() > 3.0) {
    seek(0);
    snapshots_.publish();
    return;
  }
  std::optional<SavedTrack> next = playback_.queue.step(direction, automatic);
  // At the end of the queue a requested skip pauses, while an automatic one leaves the state as it
  // is.
  if (!next) {
    if (!automatic) pause();
    return;
  }
  // The page's entries are prepared by the service unless saved; the offline
  // queue's are saved files.
  starter_.play(std::move(*next), 0, playback_.offlineQueue, !playback_.offlineQueue, playback_.queue.index());
}

void NativeTransport::interrupt() {
  // The preparation and effects steps go on: the interrupted generation
  // stays current so that the end of the interruption may resume it.
  playback_.intent.interrupt();
  status_.stopWatchdog();
  systemPlayer_.pause();
  playback_.state = "paused";
  snapshots_.publish();
}

void NativeTransport::endInterruption(bool shouldResume) {
  // Only the interrupted track, and only when the system allows it.
  if (playback_.intent.finishInterruption(shouldResume)) resume();
}

void NativeTransport::yieldToRoom() {
  // Solo playback steps aside, ready to continue from here later.
  if (const std::optional<double> time = items_.itemTime(); time && std::isfinite(*time) && *time >= 0) {
    playback_.requestedPosition = *time;
  }
  playback_.intent.stop();
  starter_.releaseItem();
  // A stream or a reference is prepared again when solo playback resumes.
  playback_.needsPreparation = !(playback_.current->has_value() && (*playback_.current)->isLocal());
  playback_.state = "paused";
  playback_.error = "";
}

void NativeTransport::configureQueue(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode,
                                     bool shuffle) {
  // An imported track plays from the library's own copy.
  const std::vector<SavedTrack>& library = *library_.tracks();
  for (SavedTrack& track : tracks) {
    // Streams and references stay as sent, and so does a local track the library does not know.
    if (!track.isLocal()) continue;
    auto saved = std::find_if(library.begin(), library.end(),
                              [&](const SavedTrack& t) { return t.id() == track.id() && t.isLocal(); });
    if (saved != library.end()) track = *saved;
  }
  QueuePolicy& queue = playback_.queue;
  // Tells the queue which track to regard as current: the playing one or, when nothing is loaded,
  // the entry it stood at.
  std::optional<std::string> currentID;
  if (playback_.current->has_value()) {
    currentID = (*playback_.current)->id();
  } else if (std::optional<SavedTrack> entry = queue.current()) {
    currentID = entry->id();
  }
  // The list itself is moved into the queue, but what the page sent at the current index is still
  // needed below.
  const std::vector<SavedTrack> mapped = tracks;
  // A refused list changes neither the current track nor its alias, and nothing is published.
  if (!queue.configure(std::move(tracks), index, repeatMode, shuffle, currentID)) return;

  const std::optional<SavedTrack> entry = queue.current();
  // Same track, but the new entry may carry newer details, which the current track takes over.
  if (entry && playback_.current->has_value() && entry->id() == (*playback_.current)->id()) playback_.current = *entry;
  const std::int64_t at = queue.index();
  // The index is checked against the sent list before use, since the queue may have no current
  // entry.
  if (at >= 0 && at < static_cast<std::int64_t>(mapped.size()) && playback_.current->has_value()) {
    const SavedTrack& sent = mapped[static_cast<std::size_t>(at)];
    // The page sent the reference the playing resolved track stands for.
    if (sent.isCatalogReference() && sent.sameCatalogIdentity(**playback_.current)) playback_.selectionAlias = sent.id();
  }
  snapshots_.publish();
}

void NativeTransport::playOffline(const SavedTrack& track) {
  if (roomBinding_.current() != nullptr) return;
  // A copy of its own: `found` points into it and must stay valid until play() has taken the
  // track.
  const std::vector<SavedTrack> library = *library_.tracks();
  auto found = std::find_if(library.begin(), library.end(), [&](const SavedTrack& t) { return t.id() == track.id(); });
  if (found == library.end()) return;
  const auto index = static_cast<std::int64_t>(found - library.begin());
  // The whole library becomes the queue, in library order: choosing its third track gives index 2.
  // No current id is passed, as this is a fresh start.
  if (!playback_.queue.configure(library, index, *offlineRepeatMode_, *offlineShuffle_, std::nullopt)) return;
  starter_.play(*found, 0, /*localQueue=*/true, /*prepare=*/false, index);
}

void NativeTransport::configureOffline(std::string_view repeatMode, bool shuffle) {
  // An unknown mode is ignored entirely, the shuffle setting included.
  if (!isRepeatMode(repeatMode)) return;
  offlineRepeatMode_ = std::string(repeatMode);
  offlineShuffle_ = shuffle;
  // The settings are kept for the next offline start and applied now only if the offline queue is
  // in use; the page's queue keeps its own.
  if (playback_.offlineQueue) {
    const std::optional<std::string> currentID =
        playback_.current->has_value() ? std::optional<std::string>((*playback_.current)->id()) : std::nullopt;
    QueuePolicy& queue = playback_.queue;
    (void)queue.configure(queue.tracks(), queue.index(), repeatMode, shuffle, currentID);
  }
  snapshots_.publish();
}

}  // namespace harmonova
