// FakeRemoteControls: the desktop's media controls for tests. The test presses
// commands (the handler answers inline, as the platform would ask it) and reads
// the enabled flags and the now-playing information shown.
//
// Protocol check (a test failure): a second handler for one command.
//
// Test thread only.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/remote_controls.h"

namespace harmonova {

// For test failure messages.
inline void PrintTo(const NowPlayingInfo& info, std::ostream* out) {
  *out << "{\"" << info.title << "\", \"" << info.artist << "\", duration " << info.playbackDuration << ", elapsed "
       << info.elapsedPlaybackTime << ", rate " << info.playbackRate << "}";
}

}  // namespace harmonova

namespace harmonova::testing {

class FakeRemoteControls final : public RemoteControls {
 public:
  Subscription addTarget(RemoteCommand command, Handler handler) override {
    if (handlers_->count(command) != 0) ADD_FAILURE() << "a second handler for one remote command";
    (*handlers_)[command] = std::move(handler);
    registrations_.push_back(command);
    return Subscription([weak = std::weak_ptr<Handlers>(handlers_), command] {
      if (auto handlers = weak.lock()) handlers->erase(command);
    });
  }

  void setEnabled(RemoteCommand command, bool enabled) override { enabled_[command] = enabled; }
  [[nodiscard]] bool isEnabled(RemoteCommand command) const override {
    auto found = enabled_.find(command);
    return found != enabled_.end() && found->second;
  }

  void setNowPlaying(std::optional<NowPlayingInfo> info) override { nowPlaying_ = std::move(info); }

  // Test controls.
  // What the platform does when the user presses: the handler's answer, or
  // nothing when the command has no handler or is disabled (not offered).
  std::optional<RemoteCommandStatus> press(const RemoteCommandEvent& event) {
    auto found = handlers_->find(event.command);
    if (found == handlers_->end() || !isEnabled(event.command)) return std::nullopt;
    Handler handler = found->second;
    return handler(event);
  }
  std::optional<RemoteCommandStatus> press(RemoteCommand command) { return press(RemoteCommandEvent{command, {}}); }

  // The commands in the order their handlers were added.
  [[nodiscard]] const std::vector<RemoteCommand>& registrations() const noexcept { return registrations_; }
  [[nodiscard]] const std::optional<NowPlayingInfo>& nowPlaying() const noexcept { return nowPlaying_; }

 private:
  using Handlers = std::map<RemoteCommand, Handler>;
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  std::map<RemoteCommand, bool> enabled_;
  std::vector<RemoteCommand> registrations_;
  std::optional<NowPlayingInfo> nowPlaying_;
};

}  // namespace harmonova::testing
