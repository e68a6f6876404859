// serviceRouteFromEnvironment(): for development and tests, a route to a local
// stand-in of the service named by the environment, the route harmonova-demo
// passes in code (see ServiceRoute):
//
//   HARMONOVA_SERVICE_PROXY=http://127.0.0.1:8080
//   HARMONOVA_SERVICE_CONNECT_TO=harmonova.example:443:127.0.0.1:8443
//   HARMONOVA_SERVICE_CERTIFICATE=/tmp/t/server.pem
//
// With all three set (and none empty) that route, else none: the desktop's
// proxy settings and the system's certificate authorities. The environment is
// its starter's to set, who could as well preload code into the process; the
// certificate is trusted for the service host alone.
#pragma once

#include <optional>

#include "app/harmonova_program.h"

namespace harmonova {

[[nodiscard]] std::optional<ServiceRoute> serviceRouteFromEnvironment();

}  // namespace harmonova
