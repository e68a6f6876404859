// DesktopAudioSession: the AudioSession of a desktop process. Nothing declares
// a category or takes the output from another player here, so the category
// always succeeds and activation succeeds when the audio output can be opened
// (the sink made by `makeSink` can be started); else it throws. Nothing
// interrupts a desktop player. When the system's monitor of audio sinks
// reports an output device removed, observers get the route change
// oldDeviceUnavailable (reason 2). Nothing of GStreamer is touched before the
// first activation, which waits for GStreamer's start (see startGStreamer())
// and starts the monitor: so the first window never waits for GStreamer, and
// the monitor runs whenever something has played. Main loop only (the GLib
// default context).
#pragma once

#include <functional>

#include "platform/audio_session.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/g_source_ptr.h"
#include "runtime/callback_list.h"
#include "runtime/main_loop.h"

typedef struct _GstElement GstElement;
typedef struct _GstDeviceMonitor GstDeviceMonitor;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace harmonova {

class DesktopAudioSession final : public AudioSession {
 public:
  // `makeSink` makes the output to probe (a new floating element); none: "autoaudiosink".
  explicit DesktopAudioSession(MainLoop& loop, std::function<GstElement*()> makeSink = {});
  ~DesktopAudioSession() override;
  DesktopAudioSession(const DesktopAudioSession&) = delete;
  DesktopAudioSession& operator=(const DesktopAudioSession&) = delete;

  void setPlaybackCategory() override {}
  void setActive(bool active, bool notifyOthersOnDeactivation) override;
  Subscription observeInterruptions(std::function<void(AudioSessionInterruption)> interrupted) override;
  Subscription observeRouteChanges(std::function<void(AudioRouteChangeReason)> changed) override;

  // Whether the monitor of audio sinks has started.
  [[nodiscard]] bool watchingDevices() const noexcept { return static_cast<bool>(monitor_); }

 private:
  static gboolean onMonitorMessage(GstBus* bus, GstMessage* message, gpointer self);
  void startMonitor();

  MainLoop& loop_;
  std::function<GstElement*()> makeSink_;
  GRef<GstDeviceMonitor> monitor_;
  GSourcePtr watch_;
  CallbackList<AudioSessionInterruption> interruptions_;
  CallbackList<AudioRouteChangeReason> routeChanges_;
};

}  // namespace harmonova
