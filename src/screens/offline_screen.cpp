#include "screens/offline_screen.h"

#include <algorithm>
#include <utility>

namespace harmonova {

OfflineScreen::OfflineScreen(std::function<OfflineScreenInput()> input, OfflineScreenActions actions)
    : input_(std::move(input)), actions_(std::move(actions)) {
  if (auto current = input_().current) currentId_ = current->id();
}

OfflineScreenInput OfflineScreen::read() {
  OfflineScreenInput input = input_();
  std::optional<std::string> id;
  if (input.current) id = input.current->id();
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
  const OfflineScreenInput input = read();
  if (!input.ready) return;
  auto it = std::find_if(input.tracks.begin(), input.tracks.end(), [&](const SavedTrack& t) { return t.id() == id; });
  if (it != input.tracks.end()) actions_.play(*it);
}

void OfflineScreen::remove(std::string_view id) {
  const OfflineScreenInput input = read();
  if (!input.ready) return;
  if (std::any_of(input.tracks.begin(), input.tracks.end(), [&](const SavedTrack& t) { return t.id() == id; })) {
    actions_.removeDownload(std::string(id));
  }
}

void OfflineScreen::previous() {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && input.isOfflineQueue) actions_.mediaCommand("previous");
}

void OfflineScreen::playPause() {
  const OfflineScreenInput input = read();
  if (!input.ready || !input.current || !input.isOfflineQueue) return;
  if (input.state == "playing") {
    actions_.pause();
  } else {
    actions_.resume();
  }
}

void OfflineScreen::next() {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && input.isOfflineQueue) actions_.mediaCommand("next");
}

void OfflineScreen::chooseRepeat(std::string_view repeatMode) {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && input.isOfflineQueue) {
    actions_.configureOffline(std::string(repeatMode), input.shuffle);
  }
}

void OfflineScreen::setShuffle(bool shuffle) {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && input.isOfflineQueue) actions_.configureOffline(input.repeatMode, shuffle);
}

void OfflineScreen::alternativePause() {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && !input.isOfflineQueue && input.state == "playing") actions_.pause();
}

void OfflineScreen::scrub(double seconds) {
  const OfflineScreenInput input = read();
  if (input.ready && input.current && input.isOfflineQueue && input.playbackDuration > 0) scrubPosition_ = seconds;
}

void OfflineScreen::endScrub() {
  read();
  if (auto position = std::exchange(scrubPosition_, std::nullopt)) actions_.seek(*position);
}

}  // namespace harmonova
