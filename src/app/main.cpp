// The program entry: the platform's real objects on the GLib main loop, and
// the application's one window. The shell, which puts the web view into the
// root screen and drives the player, comes with its own part; until then the
// window shows the root screen's loading layer over an empty page, and the
// program publishes its (idle) desktop media controls.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>

#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer_system_player.h"
#include "platform/linux/mpris_remote_controls.h"
#include "platform/linux/window/harmonova_app.h"
#include "platform/linux/window/root_screen_view.h"

int main(int argc, char** argv) {
  harmonova::GLibMainLoop loop;
  harmonova::GStreamerSystemPlayer player(loop);
  harmonova::MprisRemoteControls controls;
  std::unique_ptr<harmonova::RootScreenView> root;
  harmonova::HarmonovaApp app([&](GtkWindow* window) {
    root = std::make_unique<harmonova::RootScreenView>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                                       gtk_box_new(GTK_ORIENTATION_VERTICAL, 0),
                                                       harmonova::RootScreenActions{[] {}, [] {}});
    root->show(harmonova::rootScreenState({.offline = false, .loading = true, .loadError = "", .loginPresented = false}));
    gtk_window_set_child(window, root->widget());
  });
  auto quit = [](gpointer data) -> gboolean {
    g_application_quit(G_APPLICATION(static_cast<harmonova::HarmonovaApp*>(data)->application()));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGINT, quit, &app);
  g_unix_signal_add(SIGTERM, quit, &app);
  const int status = app.run(argc, argv);
  root.reset();
  return status;
}
