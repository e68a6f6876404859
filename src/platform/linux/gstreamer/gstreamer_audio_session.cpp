/*
 * Activates audio by a trial run: it builds a sink, takes it to PAUSED and back to NULL, and
 * throws if that fails. The first activation also starts a device monitor, whose bus messages
 * arrive through a GLib source and become route change notifications posted to the loop.
 */
#include "platform/linux/gstreamer/gstreamer_audio_session.h"

#include <gst/gst.h>

#include <stdexcept>
#include <utility>

#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova {

DesktopAudioSession::DesktopAudioSession(MainLoop& loop, std::function<GstElement*()> makeSink)
    : loop_(loop), makeSink_(std::move(makeSink)) {}

DesktopAudioSession::~DesktopAudioSession() {
  if (!monitor_) return;
  gst_device_monitor_stop(monitor_.get());
}

void DesktopAudioSession::startMonitor() {
  monitor_ = GRef<GstDeviceMonitor>::adopt(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor_.get(), "Audio/Sink", nullptr);
  const GRef<GstBus> bus = GRef<GstBus>::adopt(gst_device_monitor_get_bus(monitor_.get()));
  watch_.reset(gst_bus_create_watch(bus.get()));
  // The callback gets a bare this and no destroy notify, so the session must outlive the watch.
  g_source_set_callback(watch_.get(), G_SOURCE_FUNC(&DesktopAudioSession::onMonitorMessage), this, nullptr);
  // When the thread has pushed no context of its own this is null, which GLib takes as the default
  // context.
  g_source_attach(watch_.get(), g_main_context_get_thread_default());
  // Without any device provider (no sound server) there is nothing to watch.
  gst_device_monitor_start(monitor_.get());
}

void DesktopAudioSession::setActive(bool active, bool) {
  // The probe keeps no device open, so deactivation has nothing to give back.
  if (!active) return;
  ensureGStreamer();
  // Started before the probe, so the monitor stays in place even when the probe throws, and the
  // next activation does not start a second one.
  if (!monitor_) startMonitor();
  const GRef<GstElement> sink =
      GRef<GstElement>::adopt(makeSink_ ? makeSink_() : gst_element_factory_make("autoaudiosink", nullptr));
  if (!sink) throw std::runtime_error("no audio output");
  // A sink opens its device by PAUSED at the latest; without data it then waits to preroll.
  const bool opened = gst_element_set_state(sink.get(), GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  // An element must be in NULL before its last reference goes, also after a failed start; hence
  // the result is kept and the throw comes afterwards.
  gst_element_set_state(sink.get(), GST_STATE_NULL);
  if (!opened) throw std::runtime_error("the audio output cannot be opened");
}

Subscription DesktopAudioSession::observeInterruptions(std::function<void(AudioSessionInterruption)> interrupted) {
  return interruptions_.add(std::move(interrupted));
}

Subscription DesktopAudioSession::observeRouteChanges(std::function<void(AudioRouteChangeReason)> changed) {
  return routeChanges_.add(std::move(changed));
}

gboolean DesktopAudioSession::onMonitorMessage(GstBus*, GstMessage* message, gpointer self) {
  auto& session = *static_cast<DesktopAudioSession*>(self);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
    session.routeChanges_.postNotify(session.loop_, AudioRouteChangeReason::oldDeviceUnavailable);
  }
  // Keeps the watch attached; any other answer would end it after one message.
  return G_SOURCE_CONTINUE;
}

}  // namespace harmonova
