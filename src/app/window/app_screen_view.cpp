/*
 * Ties one AppScreen to its GTK views: the controls call into it, and its redraw callback runs
 * draw(), which hands its present state back to them.
 */
#include "app/window/app_screen_view.h"

#include <gtk/gtk.h>

namespace harmonova {

AppScreenView::AppScreenView(GtkWindow* window, GtkWidget* page, AppShell& shell, ApplicationState& application,
                             MainLoop& loop)
    : screen_(shell, application, loop, [this] { draw(); }),
      offline_(screen_.offline()),
      root_(page, offline_.widget(),
            RootScreenActions{.reload = [this] { screen_.reload(); }, .enterOffline = [this] { screen_.enterOffline(); }}),
      sheet_(window, LoginSheetActions{.openBrowser = [this] { screen_.openBrowser(); },
                                       .cancel = [this] { screen_.cancelLogin(); },
                                       .dismissed = [this] { screen_.dismissLogin(); }}) {
  gtk_window_set_child(window, root_.widget());
  draw();
}

void AppScreenView::draw() {
  // Root screen and sheet are shown from this one state, so the two agree within a redraw.
  const RootScreenState root = screen_.root();
  root_.show(root);
  offline_.refresh();
  sheet_.show(root.loginSheet, screen_.login());
}

}  // namespace harmonova
