/*
 * Sets the proxy and appends per-host certificates in the caller's options, as read from the
 * environment.
 */
#include "app/web_route_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace harmonova {

void routeWebViewsFromEnvironment(WebKitGtkWebViewOptions& options) {
  if (const char* proxy = std::getenv("HARMONOVA_WEB_PROXY")) options.proxyUrl = proxy;
  const char* certificates = std::getenv("HARMONOVA_WEB_CERTIFICATES");
  std::string_view rest = certificates != nullptr ? certificates : "";
  while (!rest.empty()) {
    const std::string_view entry = rest.substr(0, rest.find(':'));
    // The last entry has no colon after it, so std::min keeps the removal within the text.
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    const std::size_t equals = entry.find('=');
    // An empty host or file, as in "=a.pem" or "a.example=", is skipped as well.
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == entry.size()) continue;
    options.trustedCertificates.push_back({.certificateFile = std::string(entry.substr(equals + 1)),
                                           .host = std::string(entry.substr(0, equals))});
  }
}

}  // namespace harmonova
