#include "app/window/harmonova_app.h"

#include <gtk/gtk.h>

#include <exception>
#include <utility>

#include "platform/linux/webkit/webkit_gtk_web_view.h"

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
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (provider != nullptr) return;
  provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

HarmonovaApp::Content::Content(HarmonovaPlatform& platform, GtkApplication* application, GtkWindow* window)
    : phase(platform.player.loop, window),
      sheets(application),
      picker(platform.player.loop, sheets),
      fileShare(platform.player.loop, sheets),
      webViews(platform.player.loop, platform.webViews) {
  shell = std::make_unique<AppShell>(ShellPlatform{.player = platform.player,
                                                   .urlOpener = platform.urlOpener,
                                                   .webViews = webViews,
                                                   .application = phase,
                                                   .sheets = sheets,
                                                   .documentPicker = picker,
                                                   .fileShare = fileShare,
                                                   .shareFiles = platform.shareFiles});
  GtkWidget* page = static_cast<WebKitGtkWebView&>(shell->webView()).widget();
  sheets.setWebView(page);
  screen = std::make_unique<AppScreenView>(window, page, *shell, phase, platform.player.loop);
}

HarmonovaApp::HarmonovaApp(HarmonovaPlatform platform)
    : platform_(platform),
      application_(gtk_application_new("org.harmonova.Harmonova", G_APPLICATION_DEFAULT_FLAGS)) {
  g_signal_connect(application_, "startup", G_CALLBACK(+[](GApplication*, gpointer) { applyHarmonovaStyle(); }),
                   nullptr);
  g_signal_connect_swapped(application_, "activate", G_CALLBACK(+[](HarmonovaApp* self) { self->activate(); }), this);
}

HarmonovaApp::~HarmonovaApp() {
  // The window goes before what it shows, and the shell before its platform.
  if (GtkWindow* window = std::exchange(window_, nullptr)) {
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
    gtk_window_destroy(window);
  }
  content_.reset();
  g_object_unref(application_);
}

void HarmonovaApp::activate() {
  if (content_ == nullptr) {
    window_ = GTK_WINDOW(gtk_application_window_new(application_));
    gtk_window_set_title(window_, "Harmonova");
    gtk_window_set_default_size(window_, 1100, 760);
    gtk_widget_add_css_class(GTK_WIDGET(window_), "harmonova");
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    try {
      content_ = std::make_unique<Content>(platform_, application_, window_);
    } catch (const std::exception& e) {
      // No web view without its data directory: nothing to show.
      g_printerr("harmonova: %s\n", e.what());
      failed_ = true;
      g_application_quit(G_APPLICATION(application_));
      return;
    }
  }
  if (window_ != nullptr) gtk_window_present(window_);
}

int HarmonovaApp::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(application_), argc, argv);
  return failed_ ? 1 : status;
}

}  // namespace harmonova
