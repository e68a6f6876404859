// AppScreenView: the window's content over one AppScreen: the root screen with
// the shell's web view as its page and the offline screen in its place while
// offline, and the login sheet over the window. Each redraw the AppScreen asks
// for shows all three as it gives them now; every control goes to it.
//
//   AppScreenView view(window, webViewWidget, shell, applicationState, loop);
//
// Main loop only; GTK initialised. The window, the shell and the application
// state must outlive the view; the page widget is held by the view from then
// on.
#pragma once

#include "platform/application_state.h"
#include "app/window/login_sheet.h"
#include "app/window/offline_screen_view.h"
#include "app/window/root_screen_view.h"
#include "runtime/main_loop.h"
#include "screens/app_screen.h"
#include "shell/app_shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace harmonova {

class AppScreenView {
 public:
  AppScreenView(GtkWindow* window, GtkWidget* page, AppShell& shell, ApplicationState& application, MainLoop& loop);
  AppScreenView(const AppScreenView&) = delete;
  AppScreenView& operator=(const AppScreenView&) = delete;

  // The views, for tests that read and click them.
  [[nodiscard]] const RootScreenView& root() const noexcept { return root_; }
  [[nodiscard]] const OfflineScreenView& offline() const noexcept { return offline_; }
  [[nodiscard]] const LoginSheet& loginSheet() const noexcept { return sheet_; }

 private:
  void draw();

  AppScreen screen_;
  OfflineScreenView offline_;
  RootScreenView root_;
  LoginSheet sheet_;
};

}  // namespace harmonova
