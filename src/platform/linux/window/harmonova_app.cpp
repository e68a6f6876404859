/*
 * Ties one GTK application to one window whose content is supplied by a callback. run() enters the
 * GLib loop; GTK then emits startup, where the dark scheme and style sheet are set, and after it
 * activate, which builds the window or presents the existing one. Both signals need the display
 * GTK opens during startup, so styling is not done in the constructor. The window pointer is
 * shared between the activate handler and the destructor.
 */
#include "platform/linux/window/harmonova_app.h"

#include <gtk/gtk.h>

namespace harmonova {

namespace {

// Accent 0.47 / 0.85 / 0.64 and background 0.055 / 0.075 / 0.067 in sRGB.
constexpr const char* kStyle = R"css(
@define-color accent_color #78d9a3;
@define-color accent_bg_color #78d9a3;
@define-color accent_fg_color #0e1311;
window.harmonova, .root-screen, .load-error { background-color: #0e1311; }
.loading-overlay { padding: 24px; border-radius: 16px; background-color: alpha(#3a403d, 0.9); }
.load-error { padding: 28px; }
button.suggested-action { background-color: #78d9a3; background-image: none; color: #0e1311; }
scale highlight, switch:checked { background-color: #78d9a3; background-image: none; border-color: #78d9a3; }
.offline-bar { padding: 6px 8px; }
.offline-bar button { color: #78d9a3; }
.offline-title { font-weight: bold; }
.offline-content { padding: 12px 18px; }
.section-header { font-size: smaller; font-weight: bold; opacity: 0.7; margin-top: 6px; }
.warning-text { color: #ff9f0a; }
.time-row { font-size: smaller; font-feature-settings: "tnum"; }
.caption, .footnote { font-size: smaller; }
.track-row { padding-top: 6px; padding-bottom: 6px; }
.login-content { padding: 28px; }
.login-title { font-size: 1.4em; font-weight: bold; }
.login-code { font-family: monospace; font-weight: bold; font-size: 1.8em; }
.mint { color: #63e6e2; }
)css";

}  // namespace

void applyHarmonovaStyle() {
  static GtkCssProvider* provider = nullptr;
  // Set on every call, whereas the static provider below lets the style sheet be added to the
  // display only once.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (provider != nullptr) return;
  provider = gtk_css_provider_new();
  // A length of -1 makes GTK read the text up to its terminating null.
  gtk_css_provider_load_from_data(provider, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

HarmonovaApp::HarmonovaApp(std::function<void(GtkWindow*)> buildContent)
    : application_(gtk_application_new("org.harmonova.Harmonova", G_APPLICATION_DEFAULT_FLAGS)),
      buildContent_(std::move(buildContent)) {
  g_signal_connect(application_, "startup", G_CALLBACK(+[](GApplication*, gpointer) { applyHarmonovaStyle(); }),
                   nullptr);
  auto activate = +[](GApplication*, HarmonovaApp* self) {
    if (self->window_ == nullptr) {
      self->window_ = GTK_WINDOW(gtk_application_window_new(self->application_));
      gtk_window_set_title(self->window_, "Harmonova");
      gtk_window_set_default_size(self->window_, 1100, 760);
      gtk_widget_add_css_class(GTK_WIDGET(self->window_), "harmonova");
      // GTK sets window_ to null when the window is finalized, so a further activation would build
      // a new one and call buildContent_ again instead of presenting a dead pointer.
      g_object_add_weak_pointer(G_OBJECT(self->window_), reinterpret_cast<gpointer*>(&self->window_));
      self->buildContent_(self->window_);
    }
    gtk_window_present(self->window_);
  };
  g_signal_connect(application_, "activate", G_CALLBACK(activate), this);
}

HarmonovaApp::~HarmonovaApp() {
  // The weak pointer holds the address of this member; if the window outlived this object, GObject
  // would later write null into freed memory.
  if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_object_unref(application_);
}

int HarmonovaApp::run(int argc, char** argv) { return g_application_run(G_APPLICATION(application_), argc, argv); }

}  // namespace harmonova
