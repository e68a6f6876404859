// NativeMediaControls: the player's audio session (activation, interruptions,
// the loss of the output device) and the desktop's media controls
// (lock-screen, headset and media keys): six commands registered once, each
// enabled as the room or the solo state allows.
//
// Every request from them goes through the one entry of media commands, on a
// later loop turn than the one the system called on; only the solo pause and
// resume around an interruption go straight to the transport.
//
// Main loop only. The services and parts given to it must outlive it; it
// registers with `audioSession` and `remoteControls` while it is built, and
// its registrations end with it.
#pragma once

#include <utility>
#include <vector>

#include "platform/audio_session.h"
#include "platform/remote_controls.h"
#include "platform/system_player.h"
#include "policy/native_room_binding.h"
#include "runtime/main_loop.h"
#include "runtime/subscription.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeRoomCommands;
class NativeTransport;

class NativeMediaControls {
 public:
  NativeMediaControls(MainLoop& loop, AudioSession& audioSession, RemoteControls& remoteControls,
                      const SystemPlayer& systemPlayer, const NativeRoomBinding& roomBinding,
                      NativeRoomCommands& mediaCommands, NativeTransport& transport);
  NativeMediaControls(const NativeMediaControls&) = delete;
  NativeMediaControls& operator=(const NativeMediaControls&) = delete;

  // Activates the audio session for playback; throws what the session throws.
  void activate();
  // Enables each media control as the room's capabilities, or solo playback
  // (not blocked), allow.
  void refreshRemoteAvailability();

 private:
  void observeAudio();
  void interrupted(AudioSessionInterruption interruption);
  void configureRemote();

  MainLoop& loop_;
  AudioSession& audioSession_;
  RemoteControls& remoteControls_;
  const SystemPlayer& systemPlayer_;
  const NativeRoomBinding& roomBinding_;
  NativeRoomCommands& mediaCommands_;
  NativeTransport& transport_;
  std::vector<Subscription> audioObservers_;
  std::vector<std::pair<RemoteCommand, Subscription>> remoteTargets_;
  // Expires with the controls, so that a command posted before can tell.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
