/*
 * Finds the window that a new dialog should be modal over. base() picks the starting window,
 * frontmost() climbs from it through the sheets that sheetOver() finds, and state() tells whether
 * the result is mapped. Each call searches GTK's current windows anew.
 */
#include "platform/linux/gtk/gtk_sheet_presenter.h"

#include <gtk/gtk.h>

#include "platform/linux/glib/g_ref.h"

namespace harmonova {

// Looks one level up only: a sheet over a sheet of parent is found by asking again with the lower
// sheet. With several candidates, the first in GTK's list is returned.
GtkWindow* sheetOver(GtkWindow* parent) {
  GListModel* toplevels = gtk_window_get_toplevels();
  const guint n = g_list_model_get_n_items(toplevels);
  for (guint i = 0; i < n; ++i) {
    const GRef<GtkWindow> window = GRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
    if (window.get() != parent && gtk_window_get_transient_for(window.get()) == parent &&
        gtk_widget_get_visible(GTK_WIDGET(window.get()))) {
      return window.get();  // GTK keeps every toplevel it lists
    }
  }
  return nullptr;
}

GtkSheetPresenter::GtkSheetPresenter(GtkApplication* application) : application_(application) {}

GtkSheetPresenter::~GtkSheetPresenter() = default;

void GtkSheetPresenter::setWebView(GtkWidget* webView) { webView_.reset(webView); }

// The web view's window wins in both modes; the focused window is only a fallback.
GtkWindow* GtkSheetPresenter::base(Window window) const {
  // A hidden web view (the offline screen in its place) is in no window.
  if (const GRef<GtkWidget> view = webView_.get(); view && gtk_widget_get_visible(view.get())) {
    GtkRoot* root = gtk_widget_get_root(view.get());
    if (root != nullptr && GTK_IS_WINDOW(root)) return GTK_WINDOW(root);
  }
  if (window == Window::ofWebView) return nullptr;
  GtkWindow* active = gtk_application_get_active_window(application_);
  // GTK's active window is the one focused last and may have lost the focus since, hence the
  // second check.
  if (active != nullptr && gtk_window_is_active(active)) return active;
  return nullptr;
}

GtkWindow* GtkSheetPresenter::frontmost(Window window) const {
  GtkWindow* front = base(window);
  if (front == nullptr || !gtk_widget_get_visible(GTK_WIDGET(front))) return nullptr;
  // Bounded: a cycle of transient windows is GTK's to refuse, not ours to loop on.
  for (int depth = 0; depth < 64; ++depth) {
    // With a login sheet over the main window and a dialog over the login, front goes main, login,
    // dialog, and the third search ends the loop.
    GtkWindow* over = sheetOver(front);
    if (over == nullptr) break;
    front = over;
  }
  return front;
}

SheetPresenter::State GtkSheetPresenter::state(Window window) const {
  GtkWindow* root = base(window);
  if (root == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(root))) return State::noWindow;
  GtkWindow* front = frontmost(window);
  if (front == nullptr) return State::noWindow;
  // The base window is mapped by now, so transitioning means a sheet above it that is visible but
  // not yet mapped.
  return gtk_widget_get_mapped(GTK_WIDGET(front)) ? State::ready : State::transitioning;
}

}  // namespace harmonova
