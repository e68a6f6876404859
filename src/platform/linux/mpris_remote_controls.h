// MprisRemoteControls: the RemoteControls as one MPRIS 2 object on the session
// bus, under the name "org.mpris.MediaPlayer2.harmonova" (desktop shells,
// media keys and playerctl find it there).
//
// Play, Pause, PlayPause, Next and Previous call the handlers of play, pause,
// togglePlayPause, nextTrack and previousTrack; SetPosition and Seek (relative
// to the position shown) call changePlaybackPosition, and Stop calls pause. A
// call of a command that is disabled or has no handler does nothing, as MPRIS
// asks; a handler's commandFailed answers the call with an error. CanPlay,
// CanPause, CanGoNext, CanGoPrevious and CanSeek are the enabled flags (of a
// command with a handler). The now-playing information gives PlaybackStatus
// (Stopped without any, Playing at a rate above 0, else Paused), Rate, Metadata
// (a track id that changes with the title, artist or length; mpris:length,
// xesam:title, xesam:artist) and Position, which runs on from the elapsed
// time at the rate shown. Changes are signalled with PropertiesChanged, and a
// position that jumps with Seeked. DesktopEntry names the application's
// desktop entry (its application id); CanRaise holds while a raise handler is
// set, and Raise calls it.
//
// Main loop only (the GLib default context, where the bus dispatches its
// calls). Without a session bus the object simply is not published.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/glib/g_ref.h"
#include "platform/remote_controls.h"
#include "runtime/weak_handle.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GVariant GVariant;

namespace harmonova {

class MprisRemoteControls final : public RemoteControls {
 public:
  // `busName` is for tests that publish more than one object.
  explicit MprisRemoteControls(std::string busName = "org.mpris.MediaPlayer2.harmonova");
  ~MprisRemoteControls() override;
  MprisRemoteControls(const MprisRemoteControls&) = delete;
  MprisRemoteControls& operator=(const MprisRemoteControls&) = delete;

  Subscription addTarget(RemoteCommand command, Handler handler) override;
  void setEnabled(RemoteCommand command, bool enabled) override;
  [[nodiscard]] bool isEnabled(RemoteCommand command) const override;
  void setNowPlaying(std::optional<NowPlayingInfo> info) override;

  // What Raise does: bring the application's window forward. None: CanRaise
  // is false and Raise does nothing.
  void setRaise(std::function<void()> raise);

  // Whether the object is on the bus.
  [[nodiscard]] bool published() const noexcept { return static_cast<bool>(connection_); }

 private:
  struct Bus;
  friend struct Bus;

  struct Command {
    Handler handler;
    bool enabled = false;
    std::uint64_t registration = 0;
  };

  [[nodiscard]] bool offered(RemoteCommand command) const;
  RemoteCommandStatus press(RemoteCommand command, std::optional<double> position = std::nullopt);
  [[nodiscard]] double shownPosition() const;
  [[nodiscard]] std::string trackId() const;
  void call(const char* interface, const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  [[nodiscard]] GVariant* property(const char* interface, const char* name) const;
  void announce(const char* interface, std::initializer_list<const char*> names);
  // The enabled flags, after a handler or a flag changed.
  void announceCommands();

  GRef<GDBusConnection> connection_;
  unsigned rootRegistration_ = 0;
  unsigned playerRegistration_ = 0;
  unsigned nameOwner_ = 0;
  std::array<Command, 6> commands_{};
  std::function<void()> raise_;
  std::uint64_t nextRegistration_ = 1;
  std::optional<NowPlayingInfo> info_;
  std::int64_t infoSetAt_ = 0;  // GLib monotonic microseconds
  std::uint64_t track_ = 0;
  double lastRate_ = 1;
  // Subscriptions outliving the object find it expired.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
