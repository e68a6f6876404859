// routeWebViewsFromEnvironment(): for development and tests, the program's
// web view pointed at a local stand-in of the service, the way the tests' own
// views are (see WebKitGtkWebViewOptions):
//
//   HARMONOVA_WEB_PROXY=http://127.0.0.1:8080
//       every request of the web view goes through this HTTP proxy;
//   HARMONOVA_WEB_CERTIFICATES=harmonova.example=/tmp/t/server.pem:w.example=/tmp/t/w.pem
//       each PEM server certificate is accepted for its host alone, on top of
//       the system's authorities (an entry without "=" is skipped).
//
// Unset or empty, the web view keeps the desktop's proxy settings and the
// system's authorities. The environment is its starter's to set, who could as
// well preload code into the process: this trusts nothing by default.
#pragma once

#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"

namespace harmonova {

void routeWebViewsFromEnvironment(WebKitGtkWebViewOptions& options);

}  // namespace harmonova
