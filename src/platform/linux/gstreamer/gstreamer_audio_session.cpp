#include "platform/linux/gstreamer/gstreamer_audio_session.h"

#include <gst/gst.h>

#include <stdexcept>
#include <utility>

#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova {

DesktopAudioSession::DesktopAudioSession(MainLoop& loop, std::function<GstElement*()> makeSink)
    : loop_(loop), makeSink_(std::move(makeSink)) {
  ensureGStreamer();
  monitor_ = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor_, "Audio/Sink", nullptr);
  GstBus* bus = gst_device_monitor_get_bus(monitor_);
  watch_ = gst_bus_add_watch(bus, reinterpret_cast<GstBusFunc>(&DesktopAudioSession::onMonitorMessage), this);
  gst_object_unref(bus);
  // Without any device provider (no sound server) there is nothing to watch.
  gst_device_monitor_start(monitor_);
}

DesktopAudioSession::~DesktopAudioSession() {
  gst_device_monitor_stop(monitor_);
  g_source_remove(watch_);
  gst_object_unref(monitor_);
}

void DesktopAudioSession::setActive(bool active, bool) {
  if (!active) return;
  GstElement* sink = makeSink_ ? makeSink_() : gst_element_factory_make("autoaudiosink", nullptr);
  if (sink == nullptr) throw std::runtime_error("no audio output");
  gst_object_ref_sink(sink);
  // A sink opens its device by PAUSED at the latest; without data it then waits to preroll.
  const bool opened = gst_element_set_state(sink, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  if (!opened) throw std::runtime_error("the audio output cannot be opened");
}

Subscription DesktopAudioSession::observeInterruptions(std::function<void(AudioSessionInterruption)> interrupted) {
  return interruptions_.add(std::move(interrupted));
}

Subscription DesktopAudioSession::observeRouteChanges(std::function<void(AudioRouteChangeReason)> changed) {
  return routeChanges_.add(std::move(changed));
}

int DesktopAudioSession::onMonitorMessage(GstBus*, GstMessage* message, void* self) {
  auto& session = *static_cast<DesktopAudioSession*>(self);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED) {
    session.routeChanges_.postNotify(session.loop_, AudioRouteChangeReason::oldDeviceUnavailable);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace harmonova
