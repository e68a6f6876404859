// AudioSession: the process's share of the system's audio output: the claim to
// play audio, and the notices of losing it for a while (an interruption) or of
// the output device changing.
//
// Used by the native player only. Main loop only. Observers are posted, never
// called inside the call that caused them; a Subscription reset meanwhile stops
// a posted call too (see subscription.h).
//
// On Linux nothing interrupts a desktop player or switches its output by
// itself; the implementation keeps the calls' contract, and reports a route
// change when the sound server loses the output device.
#pragma once

#include <cstdint>
#include <functional>

#include "runtime/subscription.h"

namespace harmonova {

struct AudioSessionInterruption {
  enum class Type { began, ended };
  Type type = Type::began;
  // Only for `ended`: the system allows playback to go on by itself.
  bool shouldResume = false;

  friend bool operator==(const AudioSessionInterruption&, const AudioSessionInterruption&) = default;
};

// Why the audio route changed; the numbers are the system's reason codes.
enum class AudioRouteChangeReason : std::uint32_t {
  unknown = 0,
  newDeviceAvailable = 1,
  oldDeviceUnavailable = 2,  // the output in use went away (headphones unplugged)
  categoryChange = 3,
  override = 4,
  wakeFromSleep = 6,
  noSuitableRouteForCategory = 7,
  routeConfigurationChange = 8,
};

class AudioSession {
 public:
  virtual ~AudioSession() = default;

  // setPlaybackCategory()
  //
  // Declares the process a media player (plays with the screen locked, not
  // mixed with others). Throws std::exception (a std::system_error or the
  // platform's own) when the system refuses.
  virtual void setPlaybackCategory() = 0;

  // setActive()
  //
  // Claims (true) or gives back (false) the audio output. When giving it back
  // with `notifyOthersOnDeactivation`, other applications are told they may
  // play again. Throws like setPlaybackCategory().
  virtual void setActive(bool active, bool notifyOthersOnDeactivation) = 0;

  virtual Subscription observeInterruptions(std::function<void(AudioSessionInterruption)> interrupted) = 0;
  virtual Subscription observeRouteChanges(std::function<void(AudioRouteChangeReason)> changed) = 0;
};

}  // namespace harmonova
