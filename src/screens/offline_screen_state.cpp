/*
 * Maps the player's and the shell's fields to the screen's plain values, keeping nothing between
 * calls. offlineScreenState builds the status, the rows and the now-playing section in one pass
 * and calls transport only for the offline queue. transport in turn formats both halves of its
 * time text with offlineClock.
 */
#include "screens/offline_screen_state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace harmonova {

namespace {

OfflineTransport transport(const OfflineScreenInput& input, std::optional<double> scrubPosition) {
  OfflineTransport t;
  // At least 1, so the slider never has an empty range: durations of 0 and NaN both give 1, as max
  // keeps its first argument when the comparison is false.
  t.sliderMaximum = std::max(1.0, input.playbackDuration);
  t.sliderValue = scrubPosition.value_or(std::min(input.playbackPosition, t.sliderMaximum));
  t.sliderEnabled = input.ready && input.playbackDuration > 0;
  // Uses the player's own position, not the slider's capped one, so the two can differ past the
  // end.
  t.time = offlineClock(scrubPosition.value_or(input.playbackPosition)) + " / " + offlineClock(input.playbackDuration);
  t.enabled = input.ready;
  t.playPause = std::string(input.state == "playing" ? OfflineScreenTexts::pause : OfflineScreenTexts::resume);
  for (std::size_t i = 0; i < std::size(repeatOptions); ++i) {
    if (repeatOptions[i].value == input.repeatMode) t.repeatIndex = i;
  }
  t.shuffle = input.shuffle;
  t.settingsEnabled = input.ready;
  return t;
}

}  // namespace

OfflineScreenState offlineScreenState(const OfflineScreenInput& input, std::optional<double> scrubPosition) {
  OfflineScreenState state;
  state.importEnabled = input.ready;
  // The error is tested first, so it wins over the switching row even while ready is true.
  if (!input.error.empty()) {
    state.status = OfflineScreenState::Status::failed;
    state.statusText = input.error;
  } else if (!input.ready) {
    state.status = OfflineScreenState::Status::switching;
    state.statusText = std::string(OfflineScreenTexts::switching);
  }
  state.emptyLibrary = input.tracks.empty();
  const bool playing = input.state == "playing";
  for (const SavedTrack& track : input.tracks) {
    const bool isCurrent = input.current && input.current->id() == track.id();
    state.rows.push_back({.id = track.id(),
                          .title = track.title(),
                          .artist = track.artist(),
                          .icon = isCurrent && playing ? TrackIcon::waveform : TrackIcon::musicNote,
                          .enabled = input.ready});
  }
  if (input.current) {
    OfflineNowPlaying now;
    now.title = input.current->title();
    if (!input.playerError.empty()) now.error = input.playerError;
    if (input.isOfflineQueue) {
      now.transport = transport(input, scrubPosition);
    } else {
      now.alternativePauseEnabled = input.ready && playing;
    }
    state.nowPlaying = std::move(now);
  }
  return state;
}

std::string offlineClock(double seconds) {
  // Non-finite values must go before the cast below, since converting infinity or NaN to long is
  // undefined.
  double t = std::isfinite(seconds) ? seconds : 0;
  t = std::min(86400.0, std::max(0.0, t));
  const auto s = static_cast<long>(std::trunc(t));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace harmonova
