#include "platform/linux/gstreamer/gstreamer_init.h"

#include <gst/gst.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"

namespace harmonova {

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

}  // namespace harmonova
