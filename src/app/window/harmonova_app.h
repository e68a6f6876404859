// HarmonovaApp: the application as a GTK application with one window, under
// the application id the desktop knows it by (its desktop entry and icon).
// The command line takes --version and --help. The dark colour scheme is
// forced, the window's style set (the accent and background colours) and the
// application's icon made every window's before the first window exists; the
// keys are the desktop's: Ctrl+Q quits, Ctrl+W closes the focused window, F11
// toggles the main window's full screen. The first activation
// makes the window's side of the platform (its phase, the sheets over it, the
// file picker, the save dialog) and the web view factory, then the one
// AppShell over them and the platform the program entry handed in, and shows
// the shell's web view as the root screen's page; a later activation (the
// program started again) presents the same window.
//
//   HarmonovaApp app(platform);
//   return app.run(argc, argv);
//
// Main thread only. The objects `platform` names must outlive the
// application; the shell, the window and their platform go with it.
#pragma once

#include <memory>

#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "platform/linux/gtk/gtk_application_state.h"
#include "platform/linux/gtk/gtk_document_picker.h"
#include "platform/linux/gtk/gtk_file_share.h"
#include "platform/linux/gtk/gtk_sheet_presenter.h"
#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"
#include "app/window/app_screen_view.h"
#include "platform/share_files.h"
#include "platform/url_opener.h"
#include "player/player_platform.h"
#include "shell/app_shell.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace harmonova {

// What the program entry makes before the window: everything of the platform
// that does not need GTK.
struct HarmonovaPlatform {
  // The player's services; their loop, wall clock, UUIDs and HTTP sessions
  // serve the shell and the login too.
  PlayerPlatform player;
  // The system browser and mail client.
  UrlOpener& urlOpener;
  ShareFiles& shareFiles;
  // The web view's directories; the factory is made once GTK runs.
  WebKitGtkWebViewOptions webViews;
};

class HarmonovaApp {
 public:
  explicit HarmonovaApp(HarmonovaPlatform platform);
  ~HarmonovaApp();
  HarmonovaApp(const HarmonovaApp&) = delete;
  HarmonovaApp& operator=(const HarmonovaApp&) = delete;

  // Runs the application's life cycle on the GLib main context until its
  // window is closed or the application is told to quit; returns the exit
  // status (1, after a message on stderr, when the window's content could not
  // be made: the web view's directories, say).
  int run(int argc, char** argv);

  // Presents the window, as a later activation does (the media controls'
  // Raise); makes it first if the application has not been activated yet.
  void present();

  [[nodiscard]] GtkApplication* application() const noexcept { return application_.get(); }
  // Null before the first activation (and the window once it is closed).
  [[nodiscard]] GtkWindow* window() const noexcept { return window_; }
  [[nodiscard]] AppShell* shell() const noexcept { return content_ ? content_->shell.get() : nullptr; }
  [[nodiscard]] const AppScreenView* screen() const noexcept { return content_ ? content_->screen.get() : nullptr; }
  [[nodiscard]] const GtkDocumentPicker* documentPicker() const noexcept {
    return content_ ? &content_->picker : nullptr;
  }

 private:
  // What the first activation makes, in the order it is made.
  struct Content {
    Content(HarmonovaPlatform& platform, GtkApplication* application, GtkWindow* window);
    GtkApplicationState phase;
    GtkSheetPresenter sheets;
    GtkDocumentPicker picker;
    GtkFileShare fileShare;
    WebKitGtkWebViewFactory webViews;
    std::unique_ptr<AppShell> shell;
    std::unique_ptr<AppScreenView> screen;
  };

  void startup();
  void activate();

  HarmonovaPlatform platform_;
  GRef<GtkApplication> application_;
  SignalConnections connections_;
  GtkWindow* window_ = nullptr;  // owned by the application
  std::unique_ptr<Content> content_;
  bool failed_ = false;
};

// applyHarmonovaStyle()
//
// The dark colour scheme for the whole application and its style sheet, on
// the default display. Called by HarmonovaApp at start-up; idempotent.
void applyHarmonovaStyle();

}  // namespace harmonova
