// OfflineScreen: the saved-music screen's behaviour: each control's call into
// the shell or the player, made only while that control is enabled, and the
// slider's scrubbing, the screen's only state.
//
//   OfflineScreen screen([&] { return inputFromPlayerAndShell(); }, actions);
//   view.show(screen.evaluate());
//   ... on a tap of a row: screen.play(row.id);
//
// Every entry point reads the input afresh, so a tap acts on what the player
// holds at the time of the tap, and a change of the current track's id (also
// in the middle of a drag) drops the scrubbed position.
//
// Main loop only. The actions run inside the calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "policy/saved_track.h"
#include "screens/offline_screen_state.h"

namespace harmonova {

// What the screen calls: the four actions the root screen passes in, then the
// player's operations.
struct OfflineScreenActions {
  std::function<void()> back;
  std::function<void()> retry;
  std::function<void()> importAudio;
  std::function<void(const SavedTrack&)> play;
  std::function<void(const std::string& id)> removeDownload;
  std::function<void(double seconds)> seek;
  // "previous" or "next", no value.
  std::function<void(const std::string& command)> mediaCommand;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void(const std::string& repeatMode, bool shuffle)> configureOffline;
};

class OfflineScreen {
 public:
  OfflineScreen(std::function<OfflineScreenInput()> input, OfflineScreenActions actions);

  // evaluate()
  //
  // What the screen shows now.
  [[nodiscard]] OfflineScreenState evaluate();

  // The controls. Each does nothing while its control is disabled.
  void back();
  void retry();
  void importAudio();
  // The row of the track with `id`: plays it; nothing when the library no
  // longer holds it.
  void play(std::string_view id);
  void remove(std::string_view id);
  void previous();
  // Pauses when the player plays at the time of the call, else resumes.
  void playPause();
  void next();
  // An option of repeatOptions, by value; the shuffle stays.
  void chooseRepeat(std::string_view repeatMode);
  // The repeat mode stays.
  void setShuffle(bool shuffle);
  // The "Пауза" shown when the offline queue is not the one playing.
  void alternativePause();

  // scrub()
  //
  // A value the slider wrote while dragged: shown, not yet sent.
  void scrub(double seconds);

  // endScrub()
  //
  // The drag ended: seeks once to the scrubbed position and lets the slider
  // follow the player again; nothing when no value was written (or the track
  // changed meanwhile).
  void endScrub();

  [[nodiscard]] std::optional<double> scrubPosition() const noexcept { return scrubPosition_; }

 private:
  // The input, after dropping the scrubbed position when the current track's
  // id differs from the one last seen.
  OfflineScreenInput read();

  std::function<OfflineScreenInput()> input_;
  OfflineScreenActions actions_;
  std::optional<double> scrubPosition_;
  std::optional<std::string> currentId_;
};

}  // namespace harmonova
