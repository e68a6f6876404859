// NativePlayer: the audio session: activation, interruptions and the loss of
// the output device.
#include "player/native_player.h"

namespace harmonova {

void NativePlayer::activate() {
  // The category first: activating is not tried when it failed.
  platform_.audioSession.setPlaybackCategory();
  platform_.audioSession.setActive(true, false);
}

void NativePlayer::observeAudio() {
  audioObservers_.push_back(platform_.audioSession.observeInterruptions(
      [this](AudioSessionInterruption interruption) { interrupted(interruption); }));
  audioObservers_.push_back(platform_.audioSession.observeRouteChanges([this](AudioRouteChangeReason reason) {
    // Headphones unplugged: playback must not go on through the speaker.
    if (reason == AudioRouteChangeReason::oldDeviceUnavailable) (void)mediaCommand("pause", std::nullopt);
  }));
}

void NativePlayer::interrupted(AudioSessionInterruption interruption) {
  if (interruption.type == AudioSessionInterruption::Type::ended) {
    // Only the interrupted track, and only when the system allows it.
    if (intent_.finishInterruption(interruption.shouldResume)) resume();
    return;
  }
  if (roomBinding_.current() != nullptr) {
    (void)mediaCommand("pause", std::nullopt);
    return;
  }
  // The preparation and effects steps go on: the interrupted generation
  // stays current so that the end of the interruption may resume it.
  intent_.interrupt();
  watchdog_ = {};
  player_.pause();
  state_ = "paused";
  publish();
}

}  // namespace harmonova
