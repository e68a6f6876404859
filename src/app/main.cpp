// The program entry: the platform's real objects on the GLib main loop, and
// the application with its one window, which makes the shell over them and
// shows the service's web application. It runs until the window is closed or
// the process gets SIGINT or SIGTERM. The log goes to GLib's structured log
// (G_MESSAGES_DEBUG=harmonova shows it); a start that fails says why there.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <string>

#include "platform/linux/curl_http_session.h"
#include "platform/linux/gstreamer/gstreamer_audio_session.h"
#include "platform/linux/desktop_background_time.h"
#include "platform/linux/desktop_picked_file_access.h"
#include "platform/linux/gstreamer/gstreamer_file_assets.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_system_player.h"
#include "platform/linux/json_file_user_defaults.h"
#include "platform/linux/mpris_remote_controls.h"
#include "platform/linux/posix_share_files.h"
#include "app/window/harmonova_app.h"
#include "platform/linux/xdg_application_support_directory.h"
#include "platform/linux/xdg_directories.h"
#include "runtime/uuid_source.h"
#include "runtime/wall_clock.h"

namespace {

int run(int argc, char** argv) {
  using namespace harmonova;
  GLibMainLoop loop;
  SystemWallClock clock;
  RandomUuidSource uuids;
  GStreamerSystemPlayer player(loop);
  GstAudioTapFactory taps;
  DesktopAudioSession audioSession(loop);
  MprisRemoteControls remoteControls;
  DesktopBackgroundTime backgroundTime;
  XdgApplicationSupportDirectory applicationSupport;
  CurlHttpSessionFactory httpSessions;
  JsonFileUserDefaults defaults;
  DiscovererFileAssets fileAssets;
  DesktopPickedFileAccess pickedFiles;
  GioUrlOpener urlOpener;
  PosixShareFiles shareFiles;
  HarmonovaApp app(HarmonovaPlatform{
      .player = PlayerPlatform{.loop = loop,
                               .wallClock = clock,
                               .uuids = uuids,
                               .player = player,
                               .taps = taps,
                               .audioSession = audioSession,
                               .remoteControls = remoteControls,
                               .backgroundTime = backgroundTime,
                               .applicationSupport = applicationSupport,
                               .httpSessions = httpSessions,
                               .standardDefaults = defaults,
                               .fileAssets = fileAssets,
                               .pickedFiles = pickedFiles},
      .urlOpener = urlOpener,
      .shareFiles = shareFiles,
      // The page's cookies (the session among them) and storage beside the
      // offline library; WebKit's caches where the desktop keeps caches.
      .webViews = WebKitGtkWebViewOptions{.dataDirectory = applicationSupport.path() / "WebKit",
                                          .cacheDirectory = xdg::cacheHome() / "harmonova" / "WebKit",
                                          .extensionDirectory = HARMONOVA_WEB_PROCESS_EXTENSION_DIR,
                                          .proxyUrl = {},
                                          .trustedCertificates = {}},
  });
  auto quit = [](gpointer data) -> gboolean {
    g_application_quit(G_APPLICATION(static_cast<HarmonovaApp*>(data)->application()));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, &app);
  g_unix_signal_add(SIGTERM, quit, &app);
  return app.run(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  harmonova::setLogWriter(&harmonova::writeGLibLog);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    harmonova::writeLog(harmonova::LogLevel::warning, std::string("Harmonova cannot start: ") + e.what());
    return 1;
  }
}
