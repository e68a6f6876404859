/*
 * Builds the platform objects in one heap-allocated struct, hands them to the application and runs
 * it until it quits. An optional route is translated three ways, for curl, for the GStreamer
 * player and for the web view, before those parts are constructed. Construction follows the order
 * in which the struct declares its members, and destruction runs backwards, so the application
 * comes last and goes first. While run() is active, SIGINT and SIGTERM are turned into a normal
 * application quit.
 */
#include "app/harmonova_program.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <thread>

#include "app/program_files.h"

#include "platform/linux/curl_http_session.h"
#include "platform/linux/desktop_background_time.h"
#include "platform/linux/desktop_picked_file_access.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_audio_session.h"
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"
#include "platform/linux/gstreamer/gstreamer_file_assets.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "platform/linux/gstreamer/gstreamer_system_player.h"
#include "platform/linux/json_file_user_defaults.h"
#include "platform/linux/mpris_remote_controls.h"
#include "platform/linux/posix_share_files.h"
#include "platform/linux/xdg_application_support_directory.h"
#include "platform/linux/xdg_directories.h"
#include "runtime/uuid_source.h"
#include "runtime/wall_clock.h"
#include "service_host.h"

namespace harmonova {
namespace {

// Without a route the result is nullopt, so curl gets no override. With one it takes connectTo
// rather than proxyUrl, which the player and the web view use instead.
std::optional<HttpTestRoute> curlRoute(const std::optional<ServiceRoute>& route) {
  if (!route) return std::nullopt;
  return HttpTestRoute{.connectTo = route->connectTo, .caFile = route->certificate};
}

GStreamerPlayerOptions playerOptions(const std::optional<ServiceRoute>& route) {
  if (!route) return {};
  return {.trustedCertificates = route->certificate, .proxyUrl = route->proxyUrl};
}

WebKitGtkWebViewOptions webViewOptions(const XdgApplicationSupportDirectory& applicationSupport,
                                       const std::optional<ServiceRoute>& route) {
  // The page's cookies (the session among them) and storage beside the
  // offline library; WebKit's caches where the desktop keeps caches.
  WebKitGtkWebViewOptions options{.dataDirectory = applicationSupport.path() / "WebKit",
                                  .cacheDirectory = xdg::cacheHome() / "harmonova" / "WebKit",
                                  .extensionDirectory = webProcessExtensionDirectory(),
                                  .proxyUrl = {},
                                  .trustedCertificates = {}};
  // Without a route the proxy stays empty and no certificate is added. With one, the certificate
  // is paired with the service host's name.
  if (route) {
    options.proxyUrl = route->proxyUrl;
    options.trustedCertificates.push_back({route->certificate, build::kServiceHost});
  }
  return options;
}

}  // namespace

struct HarmonovaProgram::Platform {
  // The initialisers run in member declaration order, not in the order written here: loop exists
  // before player and audioSession take it, and applicationSupport before webViewOptions() asks
  // for its path.
  explicit Platform(const ProgramOptions& options)
      : player(loop, playerOptions(options.route)),
        audioSession(loop),
        httpSessions(curlRoute(options.route)),
        app(HarmonovaPlatform{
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
            .urlOpener = options.browser != nullptr ? *options.browser : desktopBrowser,
            .shareFiles = shareFiles,
            .webViews = webViewOptions(applicationSupport, options.route),
        }) {
    // The callback keeps this pointer, so it holds only while this object stays at its address and
    // app is alive.
    remoteControls.setRaise([this] { app.present(); });
  }
  // The controls outlive the application: they let go of it first.
  ~Platform() { remoteControls.setRaise(nullptr); }
  // Deleting the copies also rules out moves, which would leave the raise callback pointing at the
  // old object.
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // First made, last joined: its start runs beside everything else's.
  const std::jthread gstreamer = startGStreamer();
  GLibMainLoop loop;
  SystemWallClock clock;
  RandomUuidSource uuids;
  GStreamerSystemPlayer player;
  GstAudioTapFactory taps;
  DesktopAudioSession audioSession;
  MprisRemoteControls remoteControls;
  DesktopBackgroundTime backgroundTime;
  XdgApplicationSupportDirectory applicationSupport;
  CurlHttpSessionFactory httpSessions;
  JsonFileUserDefaults defaults;
  DiscovererFileAssets fileAssets;
  DesktopPickedFileAccess pickedFiles;
  GioUrlOpener desktopBrowser;
  PosixShareFiles shareFiles;
  // Must stay the last member: it is built over the ones above and has to be destroyed before
  // them.
  HarmonovaApp app;
};

HarmonovaProgram::HarmonovaProgram(ProgramOptions options) : platform_(std::make_unique<Platform>(options)) {}

// Defined here, where Platform is complete, because unique_ptr needs the full type to delete it.
HarmonovaProgram::~HarmonovaProgram() = default;

HarmonovaApp& HarmonovaProgram::app() { return platform_->app; }

int HarmonovaProgram::run(int argc, char** argv) {
  // Kept until run() ends, which removes them: the program object may outlive it.
  auto quit = [](gpointer data) -> gboolean {
    // GLib calls this from the main loop, not inside the signal handler, so ordinary GLib calls
    // are allowed. Quitting makes the run() call below return.
    g_application_quit(G_APPLICATION(static_cast<HarmonovaApp*>(data)->application()));
    // Keeps the source attached, so a repeated signal is still handled and the ids removed below
    // remain valid.
    return G_SOURCE_CONTINUE;
  };
  const guint interrupt = g_unix_signal_add(SIGINT, quit, &platform_->app);
  const guint terminate = g_unix_signal_add(SIGTERM, quit, &platform_->app);
  const int status = platform_->app.run(argc, argv);
  g_source_remove(interrupt);
  g_source_remove(terminate);
  return status;
}

}  // namespace harmonova
