/*
 * Connects the system's audio events and remote buttons to playback. Interruptions go to the
 * transport or, when one begins in a room, become a pause command; a lost output device and the
 * remote buttons go through the media commands. The constructor registers the callbacks, and
 * remote actions are posted to the main loop instead of running inside the system's handler.
 * refreshRemoteAvailability() then sets which buttons are enabled from the room's snapshot and the
 * solo state, so it has to run again when either changes.
 */
#include "player/native_media_controls.h"

#include <functional>
#include <memory>
#include <optional>

#include "player/native_room_commands.h"
#include "player/native_transport.h"

namespace harmonova {

namespace {

// The room capability each command needs; toggling needs play or pause.
constexpr std::pair<RemoteCommand, const char*> kCapabilities[] = {
    {RemoteCommand::play, "play"},
    {RemoteCommand::pause, "pause"},
    {RemoteCommand::nextTrack, "next"},
    {RemoteCommand::previousTrack, "previous"},
    {RemoteCommand::changePlaybackPosition, "seek"},
};

}  // namespace

NativeMediaControls::NativeMediaControls(MainLoop& loop, AudioSession& audioSession, RemoteControls& remoteControls,
                                         const SystemPlayer& systemPlayer, const NativeRoomBinding& roomBinding,
                                         NativeRoomCommands& mediaCommands, NativeTransport& transport)
    : loop_(loop),
      audioSession_(audioSession),
      remoteControls_(remoteControls),
      systemPlayer_(systemPlayer),
      roomBinding_(roomBinding),
      mediaCommands_(mediaCommands),
      transport_(transport) {
  // Both calls register callbacks that capture this object, so they come last, when the references
  // those callbacks use are bound.
  observeAudio();
  configureRemote();
}

void NativeMediaControls::activate() {
  // The category first: activating is not tried when it failed.
  audioSession_.setPlaybackCategory();
  audioSession_.setActive(true, false);
}

void NativeMediaControls::observeAudio() {
  audioObservers_.push_back(audioSession_.observeInterruptions(
      [this](AudioSessionInterruption interruption) { interrupted(interruption); }));
  audioObservers_.push_back(audioSession_.observeRouteChanges([this](AudioRouteChangeReason reason) {
    // Headphones unplugged: playback must not go on through the speaker.
    if (reason == AudioRouteChangeReason::oldDeviceUnavailable) (void)mediaCommands_.mediaCommand("pause", std::nullopt);
  }));
}

void NativeMediaControls::interrupted(AudioSessionInterruption interruption) {
  // The end of an interruption goes to the transport with or without a room; only its beginning is
  // treated differently in a room.
  if (interruption.type == AudioSessionInterruption::Type::ended) {
    transport_.endInterruption(interruption.shouldResume);
    return;
  }
  // In a room the pause is sent as a command, the same way as a press of the pause button, and the
  // transport's own interrupt() is not called.
  if (roomBinding_.current() != nullptr) {
    (void)mediaCommands_.mediaCommand("pause", std::nullopt);
    return;
  }
  transport_.interrupt();
}

void NativeMediaControls::configureRemote() {
  const WeakHandle alive = alive_.handle();
  // The handler answers at once; the action runs on a later turn.
  const auto later = [this, alive](std::function<void()> action) {
    // The handle is tested when the action runs, not when it is posted: these controls may be
    // destroyed in between, and the action uses their members.
    loop_.post([alive, action = std::move(action)] {
      if (alive) action();
    });
  };
  const auto add = [&](RemoteCommand command, std::function<void()> action) {
    remoteControls_.setEnabled(command, true);
    remoteTargets_.emplace_back(command,
                                remoteControls_.addTarget(command, [later, action](const RemoteCommandEvent&) {
                                  // Success here means that the press was accepted, not that the
                                  // command worked; its result comes after this answer and is
                                  // dropped.
                                  later(action);
                                  return RemoteCommandStatus::success;
                                }));
  };
  add(RemoteCommand::play, [this] { (void)mediaCommands_.mediaCommand("play", std::nullopt); });
  add(RemoteCommand::pause, [this] { (void)mediaCommands_.mediaCommand("pause", std::nullopt); });
  add(RemoteCommand::togglePlayPause, [this] {
    // Decided when it runs, from the room's snapshot or the local rate.
    const NativeRoomTransport* room = roomBinding_.current();
    const bool playing = room != nullptr ? room->playing : systemPlayer_.rate() > 0;
    (void)mediaCommands_.mediaCommand(playing ? "pause" : "play", std::nullopt);
  });
  add(RemoteCommand::nextTrack, [this] { (void)mediaCommands_.mediaCommand("next", std::nullopt); });
  add(RemoteCommand::previousTrack, [this] { (void)mediaCommands_.mediaCommand("previous", std::nullopt); });
  // Registered without `add`, because this command needs the event's position, which `add` does
  // not pass on.
  remoteTargets_.emplace_back(
      RemoteCommand::changePlaybackPosition,
      remoteControls_.addTarget(RemoteCommand::changePlaybackPosition, [this, later](const RemoteCommandEvent& event) {
        // Without a position there is nothing to seek to, so the system is told of the failure at
        // once and nothing is posted.
        if (!event.positionTime) return RemoteCommandStatus::commandFailed;
        // Copied out of the event, which is only borrowed for this call, while the seek runs on a
        // later turn.
        const double position = *event.positionTime;
        later([this, position] { (void)mediaCommands_.mediaCommand("seek", position); });
        return RemoteCommandStatus::success;
      }));
  remoteControls_.setEnabled(RemoteCommand::changePlaybackPosition, true);
}

void NativeMediaControls::refreshRemoteAvailability() {
  const NativeRoomTransport* room = roomBinding_.current();
  const bool solo = !roomBinding_.soloBlocked;
  // A capability the snapshot lacks falls back to the solo state.
  const auto allowed = [&](const char* capability) {
    // Without a room, each button follows the solo state. In a room with solo blocked and a
    // snapshot holding only "play" as true, play is enabled, while pause, next, previous and seek
    // fall back to false.
    if (room == nullptr) return solo;
    auto found = room->capabilities.find(capability);
    return found != room->capabilities.end() ? found->second : solo;
  };
  for (const auto& [command, capability] : kCapabilities) remoteControls_.setEnabled(command, allowed(capability));
  // Either half is enough: in that same example toggling stays enabled through "play" although
  // pause is disabled.
  remoteControls_.setEnabled(RemoteCommand::togglePlayPause, allowed("play") || allowed("pause"));
}

}  // namespace harmonova
