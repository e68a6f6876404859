// TestWebApp: the small test web application of testing/web_app/, served the
// way the program meets the real service. Its pages are on an HTTPS test
// service for the service host: "/app/" (the application), "/app/app.js",
// "/app/other.html" and "/media/tone.wav" (one second of a 440 Hz tone, made
// here). The frame it embeds, "https://w.soundcloud.com/player/frame.html",
// stands for an embedded player of another origin and is on a second service
// for that host; the service host serves it too on port 4443 (another origin
// of the same host). A client reaches both under their real names through
// proxy(), trusting each service's own certificate for its host alone.
//
//   TestWebApp app;
//   options.proxyUrl = app.proxy().url();
//   for (auto& [file, host] : app.certificates()) ... trust file for host ...
//   view.load(app.url("/app/"));
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/connect_proxy.h"
#include "testing/https_test_service.h"

namespace harmonova::testing {

class TestWebApp {
 public:
  // The host of the embedded frame.
  static constexpr std::string_view kFrameHost = "w.soundcloud.com";

  TestWebApp();

  // The service host's test service; tests may script more paths on it.
  [[nodiscard]] HttpsTestService& service() { return service_; }
  [[nodiscard]] const ConnectProxy& proxy() const { return proxy_; }
  // Each service's certificate file with the one host it is trusted for.
  [[nodiscard]] std::vector<std::pair<std::filesystem::path, std::string>> certificates() const;
  // "https://<service host>" + pathAndQuery.
  [[nodiscard]] std::string url(std::string_view pathAndQuery) const { return service_.url(pathAndQuery); }
  // The embedded frame's URL.
  [[nodiscard]] static std::string frameUrl();

  // What the page and the frame reported to their services ("/test/report"),
  // each report the JSON text the page sent, oldest first. The page reports
  // "loaded", every page event it receives ("event" with "name" and "detail")
  // and its media state ("media"); the frame reports once it has posted.
  [[nodiscard]] std::vector<std::string> pageReports() const;
  [[nodiscard]] std::vector<std::string> frameReports() const;

 private:
  HttpsTestService service_;
  HttpsTestService frames_;
  ConnectProxy proxy_;
};

}  // namespace harmonova::testing
