// NativePlayer: transport commands.
#include <algorithm>

#include "player/native_player.h"

namespace harmonova {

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

}  // namespace harmonova
