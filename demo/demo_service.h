// DemoService: a small local stand-in for the service, so that the program can
// show its main job before a real service host is configured. It is the HTTPS
// test service for the service host with a CONNECT proxy in front (a client
// given proxyUrl() reaches "https://<service host>" by its real name), and
// answers as the service does:
//   /app/                          the demo web application (demo/web_app/)
//   /music/track/<id>              a catalog track by id
//   /music/search?q=<page>         a catalog track by its page on the outside catalog
//   /music/prepare/<id>/<key>      "preparing" for a moment, then "ready"
//   /music/audio/<id>/<key>.mp3    the prepared audio, with byte ranges
//   /api/desktop/start, /api/desktop/poll, /api/session   the device-code login
//   /connect?code=<code>           the confirmation page with its approve button
// The confirmation page is also served over plain HTTP on 127.0.0.1, where a
// browser of the desktop reaches it (browserUrl()).
//
//   DemoService demo({.cacheDirectory = xdg::cacheHome() / "harmonova-demo"});
//   options.proxyUrl = demo.proxyUrl();   // and trust demo.certificateFile() for the service host
//
// The tracks' files are made on first use of the cache folder (DemoAudioFiles)
// while the service already answers. Requests are answered on the servers'
// own threads; the accessors are thread-safe. Destroying the service stops
// its servers and joins their threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "demo/demo_audio_files.h"
#include "demo/demo_login.h"
#include "testing/connect_proxy.h"
#include "testing/https_test_service.h"

namespace harmonova {

class DemoService {
 public:
  struct Options {
    // Where the tracks' MP3 files are kept between runs.
    std::filesystem::path cacheDirectory;
    // Approves each login code by itself this long after its start, for a
    // desktop without a browser to show the confirmation page.
    std::optional<std::chrono::milliseconds> autoApprove = {};
    // How long a track is "preparing" after its first prepare request.
    std::chrono::milliseconds preparing = std::chrono::milliseconds(1200);
  };

  // Throws std::runtime_error when a server cannot start or a file of the web
  // application is missing.
  explicit DemoService(Options options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  // "http://127.0.0.1:<port>": answers CONNECT "<service host>:443" only.
  [[nodiscard]] std::string proxyUrl() const { return proxy_.url(); }
  // "<service host>:443:127.0.0.1:<port>", for a client that connects directly.
  [[nodiscard]] std::string connectTo() const { return service_.connectTo(); }
  // The service's certificate (PEM), for the service host alone.
  [[nodiscard]] const std::filesystem::path& certificateFile() const { return service_.certificateFile(); }

  // For the service's confirmation page `url` ("https://<service host>/connect?code=…"):
  // the same page as a browser reaches it ("http://127.0.0.1:<port>/connect?code=…");
  // nothing for any other URL.
  [[nodiscard]] std::optional<std::string> browserUrl(std::string_view url) const;

  [[nodiscard]] const DemoAudioFiles& audioFiles() const { return files_; }
  // How many connections its proxy has tunnelled so far.
  [[nodiscard]] std::size_t proxyTunnels() const { return proxy_.tunnelsEstablished(); }

 private:
  struct BrowserPage;

  [[nodiscard]] testing::TestReply prepare(const DemoTrack& track);
  [[nodiscard]] testing::TestReply audio(const DemoTrack& track);
  // Made, and asked for long enough ago. Under mutex_.
  [[nodiscard]] bool preparedLocked(const DemoTrack& track) const;
  // The confirmation page showing `code` in `state` ("waiting", "approved"),
  // or that there is no such code.
  [[nodiscard]] testing::TestReply confirmationPage(std::string_view code, std::string_view state) const;
  [[nodiscard]] testing::TestReply confirmationPage(std::string_view query);
  [[nodiscard]] testing::TestReply approve(std::string_view form);

  const Options options_;
  const std::string confirmation_;  // the page's template
  DemoAudioFiles files_;
  DemoLogin login_;
  mutable std::mutex mutex_;
  // When each track's preparation was first asked for.
  std::map<std::string, std::chrono::steady_clock::time_point> preparing_;
  // Each prepared track's file, read once.
  std::map<std::string, std::string> audio_;
  testing::HttpsTestService service_;
  testing::ConnectProxy proxy_;
  std::unique_ptr<BrowserPage> browserPage_;
};

}  // namespace harmonova
