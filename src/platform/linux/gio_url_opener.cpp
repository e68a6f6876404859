#include "platform/linux/gio_url_opener.h"

#include <gio/gio.h>

namespace harmonova {

void GioUrlOpener::openURL(const std::string& url) {
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        // A missing or failing handler is not the caller's concern.
        g_app_info_launch_default_for_uri_finish(result, nullptr);
      },
      nullptr);
}

}  // namespace harmonova
