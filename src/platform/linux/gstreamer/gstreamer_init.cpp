#include "platform/linux/gstreamer/gstreamer_init.h"

#include <gst/gst.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"

namespace harmonova {
namespace {

constexpr int kNiceness = 10;

}  // namespace

void ensureGStreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GErrorPtr error;
    if (!gst_init_check(nullptr, nullptr, outParam(error))) {
      failure = error ? error->message : "unknown error";
      return;
    }
    registerTapFilterElement();
    registerVarispeedElement();
  });
  if (!failure.empty()) throw std::runtime_error("GStreamer cannot start: " + failure);
}

std::jthread startGStreamer() {
  return std::jthread([] {
    // Below the window's thread: on a busy machine the start (and the plugin
    // scanner it forks, which inherits the thread's niceness) yields to it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
    try {
      ensureGStreamer();
    } catch (const std::exception&) {
      // Thrown again to the first caller that needs GStreamer.
    }
  });
}

}  // namespace harmonova
