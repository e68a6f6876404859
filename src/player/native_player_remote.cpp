// NativePlayer: the desktop's media controls (lock-screen, headset and media
// keys): six commands registered once, each enabled as the room or the solo
// state allows.
#include <functional>
#include <memory>
#include <utility>

#include "player/native_player.h"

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

void NativePlayer::configureRemote() {
  RemoteControls& controls = platform_.remoteControls;
  const WeakHandle alive = alive_.handle();
  // The handler answers at once; the action runs on a later turn.
  const auto later = [this, alive](std::function<void()> action) {
    platform_.loop.post([alive, action = std::move(action)] {
      if (alive) action();
    });
  };
  const auto add = [&](RemoteCommand command, std::function<void()> action) {
    controls.setEnabled(command, true);
    remoteTargets_.emplace_back(command, controls.addTarget(command, [later, action](const RemoteCommandEvent&) {
                                  later(action);
                                  return RemoteCommandStatus::success;
                                }));
  };
  add(RemoteCommand::play, [this] { (void)mediaCommand("play", std::nullopt); });
  add(RemoteCommand::pause, [this] { (void)mediaCommand("pause", std::nullopt); });
  add(RemoteCommand::togglePlayPause, [this] {
    // Decided when it runs, from the room's snapshot or the local rate.
    const NativeRoomTransport* room = roomBinding_.current();
    const bool playing = room != nullptr ? room->playing : player_.rate() > 0;
    (void)mediaCommand(playing ? "pause" : "play", std::nullopt);
  });
  add(RemoteCommand::nextTrack, [this] { (void)mediaCommand("next", std::nullopt); });
  add(RemoteCommand::previousTrack, [this] { (void)mediaCommand("previous", std::nullopt); });
  remoteTargets_.emplace_back(
      RemoteCommand::changePlaybackPosition,
      controls.addTarget(RemoteCommand::changePlaybackPosition, [this, later](const RemoteCommandEvent& event) {
        if (!event.positionTime) return RemoteCommandStatus::commandFailed;
        const double position = *event.positionTime;
        later([this, position] { (void)mediaCommand("seek", position); });
        return RemoteCommandStatus::success;
      }));
  controls.setEnabled(RemoteCommand::changePlaybackPosition, true);
}

void NativePlayer::refreshRemoteAvailability() {
  RemoteControls& controls = platform_.remoteControls;
  const NativeRoomTransport* room = roomBinding_.current();
  const bool solo = !roomBinding_.soloBlocked;
  // A capability the snapshot lacks falls back to the solo state.
  const auto allowed = [&](const char* capability) {
    if (room == nullptr) return solo;
    auto found = room->capabilities.find(capability);
    return found != room->capabilities.end() ? found->second : solo;
  };
  for (const auto& [command, capability] : kCapabilities) controls.setEnabled(command, allowed(capability));
  controls.setEnabled(RemoteCommand::togglePlayPause, allowed("play") || allowed("pause"));
}

}  // namespace harmonova
