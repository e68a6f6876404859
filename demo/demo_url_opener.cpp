/*
 * Asks GIO for the default http handler and adopts the returned reference, if any.
 */
#include "demo/demo_url_opener.h"

#include <gio/gio.h>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {

bool DemoUrlOpener::desktopHasBrowser() {
  return static_cast<bool>(GRef<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("http")));
}

}  // namespace harmonova
