// NativePlayer: transport and queue commands over the page's queue and over
// the saved library played as the offline queue.
#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/media_time.h"
#include "player/native_player.h"
#include "policy/media_policy.h"

namespace harmonova {

namespace {

constexpr std::string_view kAudioSystemUnavailable = "Аудиосистема временно недоступна. Повтори попытку.";

bool isRepeatMode(std::string_view mode) { return mode == "off" || mode == "all" || mode == "one"; }

}  // namespace

void NativePlayer::pause() {
  intent_.pause();
  // The tasks clear their own fields; a pause during preparation leaves the
  // track to be prepared (or its effects attached) again on resume.
  preparationTask_.cancel();
  effectsTask_.cancel();
  watchdog_ = {};
  player_.pause();
  state_ = "paused";
  publish();
}

void NativePlayer::resume() {
  if (roomBinding_.current() != nullptr || !current_->has_value()) return;
  roomBinding_.chooseSolo();
  const bool ended = *state_ == "ended";
  const std::shared_ptr<PlayerItem> item = player_.currentItem();
  const std::optional<double> time = itemTime();
  const double position = !time || needsEffectsPreparation_ ? requestedPosition_ : *time;
  const double duration = item ? item->duration() : 0;
  const double start = MediaPolicy::replayPosition(ended, position, duration);

  // Without a usable item the track starts again from where it was.
  if (!item || item->status() == PlayerItemStatus::failed || needsEffectsPreparation_) {
    play(SavedTrack(**current_), start, offlineQueue_, needsPreparation_, std::nullopt);
    return;
  }
  try {
    activate();
  } catch (const std::exception&) {
    fail(std::string(kAudioSystemUnavailable));
    return;
  }
  intent_.resume();
  if (start == 0) seek(0);
  error_ = "";
  state_ = "loading";
  player_.setDefaultRate(static_cast<float>(settings_.rate()));
  player_.play();
  watch();
  publish();
}

void NativePlayer::stop() {
  intent_.stop();
  releaseItem();
  needsPreparation_ = false;
  requestedPosition_ = 0;
  current_ = std::nullopt;
  selectionAlias_ = std::nullopt;
  state_ = "paused";
  platform_.remoteControls.setNowPlaying(std::nullopt);
  // Other applications may play again; a refusal changes nothing here.
  try {
    platform_.audioSession.setActive(false, true);
  } catch (const std::exception&) {
  }
  publish();
}

void NativePlayer::seek(double position) {
  if (!std::isfinite(position)) return;
  const double requested = std::max(0.0, position);
  requestedPosition_ = requested;
  const std::shared_ptr<PlayerItem> item = player_.currentItem();
  const double duration = item ? item->duration() : 0;
  const double target = std::isfinite(duration) && duration > 0 ? std::min(requested, duration) : requested;
  player_.seek(MediaTime::fromSeconds(target, 600), MediaTime::zero(), MediaTime::zero());
  playbackPosition_ = target;
}

void NativePlayer::advance(std::int64_t direction, bool automatic) {
  if (roomBinding_.soloBlocked) return;
  // Back within a track that has played for a while restarts it.
  if (direction < 0 && player_.currentTime() > 3.0) {
    seek(0);
    publish();
    return;
  }
  std::optional<SavedTrack> next = queue_.step(direction, automatic);
  if (!next) {
    if (!automatic) pause();
    return;
  }
  // The page's entries are prepared by the service unless saved; the offline
  // queue's are saved files.
  play(std::move(*next), 0, offlineQueue_, !offlineQueue_, queue_.index());
}

void NativePlayer::configureQueue(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode,
                                  bool shuffle) {
  // An imported track plays from the library's own copy.
  for (SavedTrack& track : tracks) {
    if (!track.isLocal()) continue;
    auto saved = std::find_if(tracks_->begin(), tracks_->end(),
                              [&](const SavedTrack& t) { return t.id() == track.id() && t.isLocal(); });
    if (saved != tracks_->end()) track = *saved;
  }
  std::optional<std::string> currentID;
  if (current_->has_value()) {
    currentID = (*current_)->id();
  } else if (std::optional<SavedTrack> entry = queue_.current()) {
    currentID = entry->id();
  }
  const std::vector<SavedTrack> mapped = tracks;
  if (!queue_.configure(std::move(tracks), index, repeatMode, shuffle, currentID)) return;

  const std::optional<SavedTrack> entry = queue_.current();
  if (entry && current_->has_value() && entry->id() == (*current_)->id()) current_ = *entry;
  const std::int64_t at = queue_.index();
  if (at >= 0 && at < static_cast<std::int64_t>(mapped.size()) && current_->has_value()) {
    const SavedTrack& sent = mapped[static_cast<std::size_t>(at)];
    // The page sent the reference the playing resolved track stands for.
    if (sent.isCatalogReference() && sent.sameCatalogIdentity(**current_)) selectionAlias_ = sent.id();
  }
  publish();
}

void NativePlayer::playOffline(const SavedTrack& track) {
  if (roomBinding_.current() != nullptr) return;
  const std::vector<SavedTrack> library = *tracks_;
  auto found = std::find_if(library.begin(), library.end(), [&](const SavedTrack& t) { return t.id() == track.id(); });
  if (found == library.end()) return;
  const auto index = static_cast<std::int64_t>(found - library.begin());
  if (!queue_.configure(library, index, *offlineRepeatMode_, *offlineShuffle_, std::nullopt)) return;
  play(*found, 0, /*localQueue=*/true, /*prepare=*/false, index);
}

void NativePlayer::configureOffline(std::string_view repeatMode, bool shuffle) {
  if (!isRepeatMode(repeatMode)) return;
  offlineRepeatMode_ = std::string(repeatMode);
  offlineShuffle_ = shuffle;
  if (offlineQueue_) {
    const std::optional<std::string> currentID =
        current_->has_value() ? std::optional<std::string>((*current_)->id()) : std::nullopt;
    (void)queue_.configure(queue_.tracks(), queue_.index(), repeatMode, shuffle, currentID);
  }
  publish();
}

}  // namespace harmonova
