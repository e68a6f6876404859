// RemoteControls: the desktop's media controls (keyboard media keys, headset
// buttons, the shell's player widget) and the now-playing information they show.
//
// Used by the native player only. Main loop only. Each command is registered
// with one handler, which the platform calls on the main loop when the user
// presses it, and which answers at once: the answer is the command's whole
// outcome for the system. setNowPlaying() and setEnabled() take effect at once.
//
// On Linux both halves are one MPRIS 2 object on the session bus: Play, Pause,
// PlayPause, Next, Previous and SetPosition/Seek are the six commands; the
// enabled flags are CanPlay, CanPause, CanGoNext, CanGoPrevious, CanSeek; the
// information is Metadata, PlaybackStatus, Rate and Position.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runtime/subscription.h"

namespace harmonova {

enum class RemoteCommand {
  play,
  pause,
  togglePlayPause,
  nextTrack,
  previousTrack,
  changePlaybackPosition,
};

// One press. `positionTime` is the chosen position in seconds (as given: it
// may be negative or not finite); it is set for changePlaybackPosition only,
// and an event of that command without it carries no position change.
struct RemoteCommandEvent {
  RemoteCommand command = RemoteCommand::play;
  std::optional<double> positionTime;
};

enum class RemoteCommandStatus {
  success,
  commandFailed,
};

// What the controls show about the media playing.
struct NowPlayingInfo {
  std::string title;
  std::string artist;
  double playbackDuration = 0;     // seconds
  double elapsedPlaybackTime = 0;  // seconds
  double playbackRate = 0;         // 0 while paused

  friend bool operator==(const NowPlayingInfo&, const NowPlayingInfo&) = default;
};

class RemoteControls {
 public:
  using Handler = std::function<RemoteCommandStatus(const RemoteCommandEvent&)>;

  virtual ~RemoteControls() = default;

  // addTarget()
  //
  // Registers the one handler of `command` until the Subscription goes. A
  // second handler for a command that has one is a caller's error. A command
  // without a handler is never offered.
  virtual Subscription addTarget(RemoteCommand command, Handler handler) = 0;

  // Whether the controls offer `command`; a command starts disabled.
  virtual void setEnabled(RemoteCommand command, bool enabled) = 0;
  [[nodiscard]] virtual bool isEnabled(RemoteCommand command) const = 0;

  // The information shown, or none to show nothing.
  virtual void setNowPlaying(std::optional<NowPlayingInfo> info) = 0;
};

}  // namespace harmonova
