/*
 * Builds the window's layers once and afterwards only changes which of them are visible. A
 * GtkOverlay carries a box with the page and the offline screen as its base, with the loading
 * overlay and then the load-error view stacked above. The constructor creates and wires the whole
 * tree, and show() later applies a RootScreenState to those same widgets through the pointers in
 * parts_. Control flows back out through the two load-error buttons, whose clicks call the stored
 * actions.
 */
#include "app/window/root_screen_view.h"

#include <gtk/gtk.h>

#include <string>

#include "app/window/screen_icons.h"

namespace harmonova {

// Both actions must be set, because the click handlers call them unchecked and an empty
// std::function throws std::bad_function_call.
RootScreenView::RootScreenView(GtkWidget* page, GtkWidget* offlineScreen, RootScreenActions actions)
    : root_(GRef<GtkWidget>::adopt(gtk_overlay_new())), actions_(std::move(actions)) {
  gtk_widget_add_css_class(root_.get(), "root-screen");
  parts_.page = page;
  parts_.offlineScreen = offlineScreen;

  // The two main widgets share one box because a hidden child takes no space in it, so whichever
  // is visible gets the full area.
  GtkWidget* layers = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (GtkWidget* w : {page, offlineScreen}) {
    gtk_widget_set_hexpand(w, TRUE);
    gtk_widget_set_vexpand(w, TRUE);
    gtk_box_append(GTK_BOX(layers), w);
  }
  gtk_overlay_set_child(GTK_OVERLAY(root_.get()), layers);

  // The loading overlay: centred, the page around it stays visible.
  parts_.loadingOverlay = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_add_css_class(parts_.loadingOverlay, "loading-overlay");
  gtk_widget_set_halign(parts_.loadingOverlay, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(parts_.loadingOverlay, GTK_ALIGN_CENTER);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  parts_.loadingLabel = gtk_label_new(std::string(RootScreenTexts::loading).c_str());
  gtk_box_append(GTK_BOX(parts_.loadingOverlay), spinner);
  gtk_box_append(GTK_BOX(parts_.loadingOverlay), parts_.loadingLabel);
  // Overlay children are drawn in the order they are added, so this one must be added before the
  // error view that has to cover it.
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), parts_.loadingOverlay);

  // The load-error view: opaque, over everything.
  parts_.loadErrorView = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
  gtk_widget_add_css_class(parts_.loadErrorView, "load-error");
  gtk_widget_set_halign(parts_.loadErrorView, GTK_ALIGN_FILL);
  gtk_widget_set_valign(parts_.loadErrorView, GTK_ALIGN_FILL);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  // Without this the box would give the column only its natural height at the top, and the
  // vertical centring would have no spare space to work in.
  gtk_widget_set_vexpand(column, TRUE);
  GtkWidget* icon = gtk_image_new_from_icon_name(icons::offline);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 40);
  gtk_widget_add_css_class(icon, "dim-label");
  parts_.loadErrorText = gtk_label_new("");
  gtk_label_set_wrap(GTK_LABEL(parts_.loadErrorText), TRUE);
  gtk_label_set_justify(GTK_LABEL(parts_.loadErrorText), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(parts_.loadErrorText), 42);
  parts_.retry = gtk_button_new_with_label(std::string(RootScreenTexts::retry).c_str());
  gtk_widget_add_css_class(parts_.retry, "suggested-action");
  parts_.savedMusic = gtk_button_new_with_label(std::string(RootScreenTexts::savedMusic).c_str());
  for (GtkWidget* w : {icon, parts_.loadErrorText, parts_.retry, parts_.savedMusic}) {
    gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(column), w);
  }
  gtk_box_append(GTK_BOX(parts_.loadErrorView), column);
  gtk_overlay_add_overlay(GTK_OVERLAY(root_.get()), parts_.loadErrorView);

  connections_.add<void, GtkButton*>(parts_.retry, "clicked", [this](GtkButton*) { actions_.reload(); });
  connections_.add<void, GtkButton*>(parts_.savedMusic, "clicked", [this](GtkButton*) { actions_.enterOffline(); });
  // GTK 4 widgets start out visible, so a default state is applied at once. This must come last,
  // as show() touches widgets from several of the steps above.
  show(RootScreenState{});
}

// A parent can keep the widgets alive after this object, while the handlers capture `this`, so
// they are disconnected here.
RootScreenView::~RootScreenView() { connections_.clear(); }

// The four flags are applied independently and nothing here resolves conflicts between them; the
// caller's state must already be consistent.
void RootScreenView::show(const RootScreenState& state) {
  gtk_widget_set_visible(parts_.offlineScreen, state.offlineScreen);
  gtk_widget_set_visible(parts_.page, state.page);
  gtk_widget_set_visible(parts_.loadingOverlay, state.loadingOverlay);
  gtk_widget_set_visible(parts_.loadErrorView, state.loadErrorView);
  // Compares the characters, not the pointers, so a repeated show() with the same message leaves
  // the label untouched.
  if (state.loadErrorText != gtk_label_get_text(GTK_LABEL(parts_.loadErrorText))) {
    gtk_label_set_text(GTK_LABEL(parts_.loadErrorText), state.loadErrorText.c_str());
  }
}

}  // namespace harmonova
