// serveTestWebApp(): puts the small test web application of testing/web_app/
// on an HTTPS test service, under the paths the program expects of the
// service: "/app/" (the application), "/app/app.js", "/app/other.html",
// "/frame.html" (framed from another origin: the same host on another port)
// and "/media/tone.wav" (one second of a 440 Hz tone, made here).
#pragma once

#include "testing/https_test_service.h"

namespace harmonova::testing {

void serveTestWebApp(HttpsTestService& service);

}  // namespace harmonova::testing
