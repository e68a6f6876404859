// The program entry: the platform's real objects on the GLib main loop, and
// the application with its one window, which makes the shell over them and
// shows the service's web application. It runs until the window is closed, the
// application is told to quit (Ctrl+Q) or the process gets SIGINT or SIGTERM.
// GStreamer starts on a thread of its own meanwhile.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <thread>

#include "app/program_files.h"
#include "app/web_route_environment.h"
#include "platform/linux/curl_http_session.h"
#include "platform/linux/gstreamer/gstreamer_audio_session.h"
#include "platform/linux/desktop_background_time.h"
#include "platform/linux/desktop_picked_file_access.h"
#include "platform/linux/gstreamer/gstreamer_file_assets.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "platform/linux/gstreamer/gstreamer_system_player.h"
#include "platform/linux/json_file_user_defaults.h"
#include "platform/linux/mpris_remote_controls.h"
#include "platform/linux/posix_share_files.h"
#include "app/window/harmonova_app.h"
#include "platform/linux/xdg_application_support_directory.h"
#include "platform/linux/xdg_directories.h"
#include "runtime/uuid_source.h"
#include "runtime/wall_clock.h"

int main(int argc, char** argv) {
  using namespace harmonova;
  const std::jthread gstreamer = startGStreamer();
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
  // The page's cookies (the session among them) and storage beside the
  // offline library; WebKit's caches where the desktop keeps caches.
  WebKitGtkWebViewOptions webViews{.dataDirectory = applicationSupport.path() / "WebKit",
                                   .cacheDirectory = xdg::cacheHome() / "harmonova" / "WebKit",
                                   .extensionDirectory = webProcessExtensionDirectory(),
                                   .proxyUrl = {},
                                   .trustedCertificates = {}};
  routeWebViewsFromEnvironment(webViews);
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
      .webViews = webViews,
  });
  // The desktop's media widget brings the window forward; the controls
  // outlive the application, so they let go of it before it goes.
  remoteControls.setRaise([&app] { app.present(); });
  auto quit = [](gpointer data) -> gboolean {
    g_application_quit(G_APPLICATION(static_cast<HarmonovaApp*>(data)->application()));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, &app);
  g_unix_signal_add(SIGTERM, quit, &app);
  const int status = app.run(argc, argv);
  remoteControls.setRaise(nullptr);
  return status;
}
