// The program entry: the service's web application in the application's one
// window, over the platform's real objects (see HarmonovaProgram). It runs
// until the window is closed, the application is told to quit (Ctrl+Q) or the
// process gets SIGINT or SIGTERM. The log goes to GLib's structured log
// (G_MESSAGES_DEBUG=harmonova shows it); a start that fails says why there.
// A development build (HARMONOVA_ROUTE_FROM_ENVIRONMENT) may be routed to a
// local stand-in of the service by the environment (see
// serviceRouteFromEnvironment()); a packaged build never is.
#include <exception>
#include <string>

#include "app/harmonova_program.h"
#include "platform/linux/glib_log.h"
#ifdef HARMONOVA_ROUTE_FROM_ENVIRONMENT
#include "app/service_route_environment.h"
#endif

namespace {

harmonova::ProgramOptions programOptions() {
#ifdef HARMONOVA_ROUTE_FROM_ENVIRONMENT
  return {.route = harmonova::serviceRouteFromEnvironment()};
#else
  return {};
#endif
}

}  // namespace

int main(int argc, char** argv) {
  harmonova::setLogWriter(&harmonova::writeGLibLog);
  try {
    return harmonova::HarmonovaProgram(programOptions()).run(argc, argv);
  } catch (const std::exception& e) {
    harmonova::writeLog(harmonova::LogLevel::warning, std::string("Harmonova cannot start: ") + e.what());
    return 1;
  }
}
