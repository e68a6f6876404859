/*
 * Reads three environment variables and accepts them only as a complete set, so a partly set
 * environment gives no route at all instead of a half-filled one.
 */
#include "app/service_route_environment.h"

#include <cstdlib>
#include <string>

namespace harmonova {

std::optional<ServiceRoute> serviceRouteFromEnvironment() {
  const char* proxy = std::getenv("HARMONOVA_SERVICE_PROXY");
  const char* connectTo = std::getenv("HARMONOVA_SERVICE_CONNECT_TO");
  const char* certificate = std::getenv("HARMONOVA_SERVICE_CERTIFICATE");
  for (const char* value : {proxy, connectTo, certificate})
    if (value == nullptr || *value == '\0') return std::nullopt;
  return ServiceRoute{.proxyUrl = proxy, .connectTo = connectTo, .certificate = certificate};
}

}  // namespace harmonova
