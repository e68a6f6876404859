// HarmonovaProgram: the one composition root of the programs. It makes the
// platform's real objects on the GLib main loop and the application with its
// one window over them, which shows the service's web application.
//
//   return HarmonovaProgram().run(argc, argv);                     // harmonova
//   return HarmonovaProgram({.route = route, .browser = &opener}).run(argc, argv);  // harmonova-demo
//
// The `harmonova` program passes no route unless its environment names one for
// development and tests (serviceRouteFromEnvironment()): the desktop's proxy
// settings and the system's certificate authorities, as for any other program.
// The demo passes a route to its local service: the web view, curl and
// GStreamer then reach the service host through that service's proxy and trust
// its one certificate for the service host alone.
//
// GStreamer starts on a thread of its own as the program is made, beside GTK
// and the first window (see startGStreamer()); the web process extension is
// the one beside the running binary (see webProcessExtensionDirectory()); the
// desktop's media controls raise the window.
//
// Main thread only; one program per process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/window/harmonova_app.h"
#include "platform/url_opener.h"

namespace harmonova {

// How a program reaches a service of its own instead of the real one.
struct ServiceRoute {
  // An HTTP proxy that tunnels "<service host>:443" to the service
  // ("http://127.0.0.1:<port>").
  std::string proxyUrl;
  // The same for curl, which connects directly: "<service host>:443:127.0.0.1:<port>".
  std::string connectTo;
  // The service's own certificate (PEM), trusted for the service host only.
  std::filesystem::path certificate;
};

struct ProgramOptions {
  std::optional<ServiceRoute> route = {};
  // Opens URLs in the system browser; none: the desktop's default handler.
  // Must outlive the program.
  UrlOpener* browser = nullptr;
};

class HarmonovaProgram {
 public:
  explicit HarmonovaProgram(ProgramOptions options = {});
  ~HarmonovaProgram();
  HarmonovaProgram(const HarmonovaProgram&) = delete;
  HarmonovaProgram& operator=(const HarmonovaProgram&) = delete;

  // Runs the application until its window is closed or the process gets
  // SIGINT or SIGTERM; returns the exit status.
  int run(int argc, char** argv);

  // The application, for tests that register and activate it themselves.
  [[nodiscard]] HarmonovaApp& app();

 private:
  struct Platform;
  std::unique_ptr<Platform> platform_;
};

}  // namespace harmonova
