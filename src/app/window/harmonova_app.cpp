/*
 * Runs one GTK application from its command line to its exit status, building little until GLib's
 * signals ask for it. The constructor registers options and handlers; run() then leads to
 * startup(), which needs GTK but no window, and to activate(), which builds the window and its
 * Content. A non-null content_ marks that as done, while window_ can turn null by itself when the
 * window goes. A failed build sets failed_ and quits, and run() reports it.
 */
#include "app/window/harmonova_app.h"

#include <gtk/gtk.h>

#include <exception>
#include <string>
#include <utility>

#include "build_info.h"
#include "platform/linux/webkit/webkit_gtk_web_view.h"
#include "platform/log.h"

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
  // Kept for the life of the process: a second call sets the dark preference again but returns
  // before adding the same sheet to the display twice.
  static GtkCssProvider* provider = nullptr;
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  if (provider != nullptr) return;
  provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyle, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Members are built in the order the struct declares them, so sheets exists before picker and
// fileShare, which are handed it.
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
  // The cast relies on the shell taking its web view from the WebKitGTK factory passed above.
  GtkWidget* page = static_cast<WebKitGtkWebView&>(shell->webView()).widget();
  // The presenter gets its web view late because each side needs the other: the shell is built
  // with the presenter, and the view comes from the shell.
  sheets.setWebView(page);
  screen = std::make_unique<AppScreenView>(window, page, *shell, phase, platform.player.loop);
}

HarmonovaApp::HarmonovaApp(HarmonovaPlatform platform)
    : platform_(platform),
      application_(GRef<GtkApplication>::adopt(gtk_application_new(build::kApplicationId, G_APPLICATION_DEFAULT_FLAGS))) {
  GApplication* application = G_APPLICATION(application_.get());
  g_application_set_option_context_summary(application,
                                           "Shows the Harmonova service's web application and plays its music.");
  g_application_set_option_context_description(
      application, "Keys: Ctrl+Q quits, Ctrl+W closes the window, F11 turns full screen on and off.");
  g_application_add_main_option(application, "version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE,
                                "Show the program's version and exit", nullptr);
  // Answered by the process that was started, before it looks for a running one.
  connections_.add<gint, GApplication*, GVariantDict*>(application, "handle-local-options",
                                                       [](GApplication*, GVariantDict* options) -> gint {
                                                         // A negative result lets GLib carry on with the
                                                         // normal start; zero or more ends the process with
                                                         // that status, so --version exits with 0 and opens
                                                         // no window.
                                                         if (!g_variant_dict_contains(options, "version")) return -1;
                                                         g_print("Harmonova %s\n", build::kVersion);
                                                         return 0;
                                                       });
  connections_.add<void, GApplication*>(application, "startup", [this](GApplication*) { startup(); });
  connections_.add<void, GApplication*>(application, "activate", [this](GApplication*) { activate(); });
}

HarmonovaApp::~HarmonovaApp() {
  // The window goes before what it shows, and the shell before its platform.
  if (GtkWindow* window = std::exchange(window_, nullptr)) {
    // The weak pointer is registered under the address of window_, so it can still be removed
    // after the exchange cleared the value. Left in place, a window that outlived this object
    // would write into freed memory.
    g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window_));
    gtk_window_destroy(window);
  }
  content_.reset();
}

void HarmonovaApp::startup() {
  // GtkApplication's own startup handler has run by now and initialised GTK, so the default
  // settings and display exist.
  applyHarmonovaStyle();
  gtk_window_set_default_icon_name(build::kApplicationId);
  const GRef<GSimpleAction> quit = GRef<GSimpleAction>::adopt(g_simple_action_new("quit", nullptr));
  connections_.add<void, GSimpleAction*, GVariant*>(
      quit.get(), "activate", [this](GSimpleAction*, GVariant*) { g_application_quit(G_APPLICATION(application_.get())); });
  // The action map takes its own reference, so the action outlives the local one.
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit.get()));
  // "window.close" is every GTK window's own action; "win." the main window's.
  const struct {
    // F11 is bound here before its action exists; it starts to work when activate() adds
    // "fullscreen" to the window.
    const char* action;
    const char* key;
  } keys[] = {{"app.quit", "<Control>q"}, {"window.close", "<Control>w"}, {"win.fullscreen", "F11"}};
  for (const auto& [action, key] : keys) {
    const char* accelerators[] = {key, nullptr};
    gtk_application_set_accels_for_action(application_.get(), action, accelerators);
  }
}

// Goes through the signal, so the first build and later presentations share activate(). GLib
// requires the application to be registered first, which run() does.
void HarmonovaApp::present() { g_application_activate(G_APPLICATION(application_.get())); }

void HarmonovaApp::activate() {
  if (content_ == nullptr) {
    window_ = GTK_WINDOW(gtk_application_window_new(application_.get()));
    gtk_window_set_title(window_, "Harmonova");
    gtk_window_set_default_size(window_, 1100, 760);
    gtk_widget_add_css_class(GTK_WIDGET(window_), "harmonova");
    // GTK destroys the window when the user closes it; this sets window_ to null then, so no
    // dangling pointer is left.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    const GRef<GSimpleAction> fullscreen = GRef<GSimpleAction>::adopt(g_simple_action_new("fullscreen", nullptr));
    connections_.add<void, GSimpleAction*, GVariant*>(fullscreen.get(), "activate", [this](GSimpleAction*, GVariant*) {
      if (window_ == nullptr) return;
      if (gtk_window_is_fullscreen(window_)) {
        gtk_window_unfullscreen(window_);
      } else {
        gtk_window_fullscreen(window_);
      }
    });
    g_action_map_add_action(G_ACTION_MAP(window_), G_ACTION(fullscreen.get()));
    try {
      // The window must exist first, since Content puts its widgets into it. If this throws,
      // content_ stays null.
      content_ = std::make_unique<Content>(platform_, application_.get(), window_);
    } catch (const std::exception& e) {
      // Nothing to show: no web view without its directories, no bridge
      // without the web process extension.
      writeLog(LogLevel::warning, std::string("the window cannot start: ") + e.what());
      failed_ = true;
      // Quitting takes effect only when control is back in the main loop, so the return is needed
      // to keep the empty window from being presented.
      g_application_quit(G_APPLICATION(application_.get()));
      return;
    }
  }
  // After the window is closed content_ is still set, so another activation builds nothing and
  // this test skips the null window.
  if (window_ != nullptr) gtk_window_present(window_);
}

int HarmonovaApp::run(int argc, char** argv) {
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  // g_application_quit() leaves the status at 0, so a failed build needs its own flag to make the
  // program return 1.
  return failed_ ? 1 : status;
}

}  // namespace harmonova
