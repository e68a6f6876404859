#include "platform/linux/gstreamer/gstreamer_init.h"

#include <gst/gst.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/linux/gstreamer/gstreamer_tap_filter_element.h"
#include "platform/linux/gstreamer/gstreamer_varispeed_element.h"

namespace harmonova {

void ensureGStreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return;
    }
    registerTapFilterElement();
    registerVarispeedElement();
  });
  if (!failure.empty()) throw std::runtime_error("GStreamer cannot start: " + failure);
}

}  // namespace harmonova
