// harmonova-demo: the program's own window over a small local demo service
// (DemoService) instead of the real one, for a build whose service host is
// still the placeholder. The demo service runs in this process; the window
// reaches it under the service host's name through its proxy and trusts its
// certificate for that host alone. The offline library, the settings and the
// page's storage are the program's own.
#include <glib.h>

#include <chrono>
#include <exception>
#include <optional>

#include "app/harmonova_program.h"
#include "demo/demo_service.h"
#include "demo/demo_url_opener.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/xdg_directories.h"

int main(int argc, char** argv) {
  using namespace harmonova;
  using namespace std::chrono_literals;
  setLogWriter(&writeGLibLog);
  std::optional<DemoService> demo;
  try {
    // Without a browser to show the confirmation page, each login code is
    // approved by itself after a moment.
    demo.emplace(
        DemoService::Options{.cacheDirectory = xdg::cacheHome() / "harmonova-demo",
                             .autoApprove = DemoUrlOpener::desktopHasBrowser() ? std::nullopt : std::optional(3000ms)});
  } catch (const std::exception& e) {
    g_printerr("harmonova-demo: %s\n", e.what());
    return 1;
  }
  GioUrlOpener desktop;
  DemoUrlOpener browser(*demo, desktop);
  HarmonovaProgram program({.route = ServiceRoute{.proxyUrl = demo->proxyUrl(),
                                                  .connectTo = demo->connectTo(),
                                                  .certificate = demo->certificateFile()},
                            .browser = &browser});
  return program.run(argc, argv);
}
