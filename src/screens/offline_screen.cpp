/*
 * Guards the offline screen's controls and keeps the slider position while the user drags it.
 * Apart from back(), each control first takes a fresh input through read() and calls its action
 * only if that input allows it, so a tap on an outdated view does nothing. read() also ties the
 * drag to the current track, which is why even endScrub() calls it first.
 */
#include "screens/offline_screen.h"

#include <algorithm>
#include <utility>

namespace harmonova {

namespace {

// The transport, the slider and the offline settings are shown and enabled.
bool transportEnabled(const OfflineScreenInput& input) {
  return input.ready && input.current && input.isOfflineQueue;
}

// The library's track with `id`; null when the library no longer holds it.
const SavedTrack* libraryTrack(const OfflineScreenInput& input, std::string_view id) {
  auto it = std::find_if(input.tracks.begin(), input.tracks.end(), [&](const SavedTrack& t) { return t.id() == id; });
  // Points into input.tracks, so the caller must keep the input alive while using it.
  return it != input.tracks.end() ? &*it : nullptr;
}

}  // namespace

OfflineScreen::OfflineScreen(std::function<OfflineScreenInput()> input, OfflineScreenActions actions)
    : input_(std::move(input)), actions_(std::move(actions)) {
  // Records the starting track, so the first read() does not take it for a change.
  if (auto current = input_().current) currentId_ = current->id();
}

OfflineScreenInput OfflineScreen::read() {
  OfflineScreenInput input = input_();
  std::optional<std::string> id;
  if (input.current) id = input.current->id();
  // Two empty ids compare equal. Any change, including to or from no track, drops the drag
  // position, which belonged to the old track.
  if (id != currentId_) {
    currentId_ = std::move(id);
    scrubPosition_.reset();
  }
  return input;
}

OfflineScreenState OfflineScreen::evaluate() { return offlineScreenState(read(), scrubPosition_); }

void OfflineScreen::back() { actions_.back(); }

void OfflineScreen::retry() {
  if (!read().error.empty()) actions_.retry();
}

void OfflineScreen::importAudio() {
  if (read().ready) actions_.importAudio();
}

void OfflineScreen::play(std::string_view id) {
  // Kept in a local because track points into it during the action.
  const OfflineScreenInput input = read();
  if (!input.ready) return;
  if (const SavedTrack* track = libraryTrack(input, id)) actions_.play(*track);
}

void OfflineScreen::remove(std::string_view id) {
  const OfflineScreenInput input = read();
  if (input.ready && libraryTrack(input, id) != nullptr) actions_.removeDownload(std::string(id));
}

void OfflineScreen::previous() {
  if (transportEnabled(read())) actions_.mediaCommand("previous");
}

void OfflineScreen::playPause() {
  const OfflineScreenInput input = read();
  if (!transportEnabled(input)) return;
  // Every state other than "playing" resumes, not just "paused".
  if (input.state == "playing") {
    actions_.pause();
  } else {
    actions_.resume();
  }
}

void OfflineScreen::next() {
  if (transportEnabled(read())) actions_.mediaCommand("next");
}

void OfflineScreen::chooseRepeat(std::string_view repeatMode) {
  const OfflineScreenInput input = read();
  // Both settings travel in one call, so the one not being changed is passed back as it was read.
  if (transportEnabled(input)) actions_.configureOffline(std::string(repeatMode), input.shuffle);
}

void OfflineScreen::setShuffle(bool shuffle) {
  const OfflineScreenInput input = read();
  if (transportEnabled(input)) actions_.configureOffline(input.repeatMode, shuffle);
}

void OfflineScreen::alternativePause() {
  const OfflineScreenInput input = read();
  // The opposite case to the transport: something outside the offline queue is playing, and it can
  // only be paused.
  if (input.ready && input.current && !input.isOfflineQueue && input.state == "playing") actions_.pause();
}

void OfflineScreen::scrub(double seconds) {
  const OfflineScreenInput input = read();
  // Only remembered here; the player is not moved until endScrub(). Without a positive duration
  // there is nothing to drag along.
  if (transportEnabled(input) && input.playbackDuration > 0) scrubPosition_ = seconds;
}

void OfflineScreen::endScrub() {
  // Called for its side effect: if the track changed after scrub(42), the 42 is dropped here and
  // the new track is not seeked.
  read();
  // The position is cleared before the seek, so a second endScrub() does nothing.
  if (auto position = std::exchange(scrubPosition_, std::nullopt)) actions_.seek(*position);
}

}  // namespace harmonova
