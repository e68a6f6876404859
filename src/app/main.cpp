// The program entry: the service's web application in the application's one
// window, over the platform's real objects (see HarmonovaProgram). It runs
// until the window is closed, the application is told to quit (Ctrl+Q) or the
// process gets SIGINT or SIGTERM. The log goes to GLib's structured log
// (G_MESSAGES_DEBUG=harmonova shows it); a start that fails says why there.
// For development and tests the environment may route it to a local stand-in
// of the service (see serviceRouteFromEnvironment()).
#include <exception>
#include <string>

#include "app/harmonova_program.h"
#include "app/service_route_environment.h"
#include "platform/linux/glib_log.h"

int main(int argc, char** argv) {
  harmonova::setLogWriter(&harmonova::writeGLibLog);
  try {
    return harmonova::HarmonovaProgram({.route = harmonova::serviceRouteFromEnvironment()}).run(argc, argv);
  } catch (const std::exception& e) {
    harmonova::writeLog(harmonova::LogLevel::warning, std::string("Harmonova cannot start: ") + e.what());
    return 1;
  }
}
