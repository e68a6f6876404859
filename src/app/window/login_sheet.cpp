/*
 * Builds a modal login window and mirrors a login state into it. The constructor assembles the
 * widgets once and connects their signals to the caller's callbacks; show() then rewrites the
 * texts and decides whether the window is up. The user's actions never hide the window here: they
 * only run a callback, and the hiding comes with a later show() whose `presented` is false.
 */
#include "app/window/login_sheet.h"

#include <gtk/gtk.h>

#include <string>

#include "app/window/screen_icons.h"

namespace harmonova {

namespace {

// The view is copied into a std::string because GTK needs a terminated string. Wrapping with a
// 40-character limit keeps long texts from widening the sheet.
GtkWidget* centred(std::string_view text, const char* cssClass) {
  GtkWidget* l = gtk_label_new(std::string(text).c_str());
  gtk_label_set_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 40);
  if (cssClass != nullptr) gtk_widget_add_css_class(l, cssClass);
  return l;
}

}  // namespace

LoginSheet::LoginSheet(GtkWindow* parent, LoginSheetActions actions)
    : parent_(parent), window_(GRef<GtkWindow>::retain(GTK_WINDOW(gtk_window_new()))), actions_(std::move(actions)) {
  // GObject sets parent_ to null when the parent is finalized, which is what show() tests before
  // using it.
  g_object_add_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
  gtk_window_set_transient_for(window_.get(), parent_);
  gtk_window_set_modal(window_.get(), TRUE);
  gtk_window_set_hide_on_close(window_.get(), FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(window_.get()), "login-sheet");

  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), FALSE);
  // An empty box stands in for the title; without a title widget the header bar would show the
  // window's own title.
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  parts_.cancel = gtk_button_new_with_label(std::string(LoginScreenTexts::cancel).c_str());
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), parts_.cancel);
  gtk_window_set_titlebar(window_.get(), header);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_add_css_class(box, "login-content");
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* icon = gtk_image_new_from_icon_name(icons::account);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 48);
  gtk_widget_add_css_class(icon, "mint");
  parts_.title = centred(LoginScreenTexts::title, "login-title");
  parts_.status = centred("", nullptr);
  parts_.code = centred("", "login-code");
  gtk_label_set_selectable(GTK_LABEL(parts_.code), TRUE);
  parts_.openBrowser = gtk_button_new_with_label(std::string(LoginScreenTexts::openBrowser).c_str());
  gtk_widget_add_css_class(parts_.openBrowser, "suggested-action");
  gtk_widget_set_halign(parts_.openBrowser, GTK_ALIGN_CENTER);
  parts_.footnote = centred(LoginScreenTexts::footnote, "dim-label");
  gtk_widget_add_css_class(parts_.footnote, "footnote");
  for (GtkWidget* w : {icon, parts_.title, parts_.status, parts_.code, parts_.openBrowser, parts_.footnote}) {
    gtk_box_append(GTK_BOX(box), w);
  }
  GtkWidget* scroller = gtk_scrolled_window_new();
  // With no horizontal scrolling the labels have to wrap to the width, while content too tall for
  // the sheet scrolls.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), box);
  gtk_window_set_child(window_.get(), scroller);

  connections_.add<void, GtkButton*>(parts_.cancel, "clicked", [this](GtkButton*) { actions_.cancel(); });
  connections_.add<void, GtkButton*>(parts_.openBrowser, "clicked", [this](GtkButton*) { actions_.openBrowser(); });
  // Returning TRUE stops GTK's default handler, which would destroy the window while window_ and
  // parts_ still point into it.
  connections_.add<gboolean, GtkWindow*>(window_.get(), "close-request", [this](GtkWindow*) -> gboolean {
    actions_.dismissed();
    return TRUE;  // hidden only when the login says so
  });
  GtkEventController* keys = gtk_event_controller_key_new();
  connections_.add<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
      keys, "key-pressed", [this](GtkEventControllerKey*, guint key, guint, GdkModifierType) -> gboolean {
        if (key != GDK_KEY_Escape) return FALSE;
        // Escape goes through the window's close request, so it ends in the same `dismissed`
        // callback as the close button.
        gtk_window_close(window_.get());
        return TRUE;
      });
  gtk_widget_add_controller(GTK_WIDGET(window_.get()), keys);
}

LoginSheet::~LoginSheet() {
  // Disconnected first, so that tearing the window down cannot call back into this object.
  connections_.clear();
  // A weak pointer left registered would have GObject write null into freed memory when the parent
  // goes later.
  if (parent_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(parent_), reinterpret_cast<gpointer*>(&parent_));
  gtk_window_destroy(window_.get());
}

// Can be called again with the same state: an unchanged status text is not set anew, and the
// window is presented or hidden only when `presented` differs from its visibility.
void LoginSheet::show(bool presented, const LoginScreenState& state) {
  if (state.status != gtk_label_get_text(GTK_LABEL(parts_.status))) {
    gtk_label_set_text(GTK_LABEL(parts_.status), state.status.c_str());
  }
  gtk_widget_set_visible(parts_.code, state.code.has_value());
  gtk_label_set_text(GTK_LABEL(parts_.code), state.code.value_or("").c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(parts_.code), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 state.codeAccessibleLabel.c_str(), -1);
  gtk_widget_set_visible(parts_.openBrowser, state.browserButton);
  const bool shown = gtk_widget_get_visible(GTK_WIDGET(window_.get()));
  if (presented && !shown && parent_ != nullptr) {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(parent_, &width, &height);
    const int parentHeight = gtk_widget_get_height(GTK_WIDGET(parent_));
    // Half the parent's height, but at least 480: a parent of 1200 gives 600, one of 720 gives 480
    // rather than 360. A parent not laid out yet reports 0, and its default height is used
    // instead.
    gtk_window_set_default_size(window_.get(), 440, std::max(480, (parentHeight > 0 ? parentHeight : height) / 2));
    gtk_window_present(window_.get());
  } else if (!presented && shown) {
    gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE);
  }
}

}  // namespace harmonova
