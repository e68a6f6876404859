// The program entry: the platform's real objects on the GLib main loop. The
// window, the shell and the native player that drives these come with their
// own parts; until then the program publishes its (idle) desktop media
// controls and runs until it is asked to stop.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>

#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer_system_player.h"
#include "platform/linux/mpris_remote_controls.h"

int main() {
  harmonova::GLibMainLoop loop;
  harmonova::GStreamerSystemPlayer player(loop);
  harmonova::MprisRemoteControls controls;
  auto quit = [](gpointer data) -> gboolean {
    static_cast<harmonova::GLibMainLoop*>(data)->quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, &loop);
  g_unix_signal_add(SIGTERM, quit, &loop);
  std::puts(controls.published()
                ? "Harmonova: no window yet; the player and its desktop media controls are up (Ctrl+C ends)."
                : "Harmonova: no window yet, and no session bus for the desktop media controls (Ctrl+C ends).");
  std::fflush(stdout);
  loop.run();
  return 0;
}
