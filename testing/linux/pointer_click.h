// pointerClick(): a person's click, through the X server's input (XTEST, by
// xdotool), at a point of a widget shown in a window of this process. What the
// widget receives is real input: the page of a web view sees a trusted click
// with a user gesture, which no script can make.
//
//   ASSERT_TRUE(pointerClick(view.widget(), 120, 48));
//
// Test thread only; the window must be mapped on the X server the tests run
// under (testing/headless). The click is queued at the server when the call
// returns; the widget sees it on a later turn of the main context.
#pragma once

#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

namespace harmonova::testing {

// Clicks the primary button at (`x`, `y`) of `widget`, in its own coordinates.
// False when the point cannot be placed or xdotool fails.
inline bool pointerClick(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  if (!native) return false;
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t inNative;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &point, &inNative)) return false;
  double surfaceX = 0;
  double surfaceY = 0;
  gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
  // The process's mapped X window is the window's surface (the web process
  // draws into it and has none of its own).
  const std::string pid = std::to_string(getpid());
  const std::string px = std::to_string(static_cast<int>(inNative.x + surfaceX));
  const std::string py = std::to_string(static_cast<int>(inNative.y + surfaceY));
  // The empty pattern matches every window of the process.
  const char* argv[] = {"xdotool", "search",   "--sync", "--onlyvisible", "--pid",    pid.c_str(), "",
                        "mousemove", "--window", "%1",     px.c_str(),      py.c_str(), "click",     "1", nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr))
    return false;
  return g_spawn_check_wait_status(status, nullptr);
}

}  // namespace harmonova::testing
