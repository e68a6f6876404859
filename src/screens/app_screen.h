// AppScreen: the application's one window bound to the shell. It watches the
// published fields of the shell, the player and the login and the
// application's phase, gives each screen's state from them, and makes every
// call the window's controls make.
//
//   AppScreen screen(shell, application, loop, [&] { view.show(screen.root()); ... });
//   // on a tap of "Сохранённая музыка": screen.enterOffline();
//
// Changes are collected: `redraw` runs on a later loop turn after one or more
// changes, once for all the changes made before it, when every field holds its
// new value (the player's fields tell their observers before they change, the
// login's right after). Nothing runs inside a change. Each time the phase
// becomes active the shell's foreground() runs; the phase the screen starts
// in calls nothing.
//
// Main loop only. The shell and the application state must outlive the
// screen; destroying it cancels a redraw still to come.
#pragma once

#include <functional>
#include <vector>

#include "platform/application_state.h"
#include "runtime/subscription.h"
#include "runtime/main_loop.h"
#include "screens/login_screen.h"
#include "screens/offline_screen.h"
#include "screens/root_screen.h"
#include "shell/app_shell.h"

namespace harmonova {

class AppScreen {
 public:
  AppScreen(AppShell& shell, ApplicationState& application, MainLoop& loop, std::function<void()> redraw);
  AppScreen(const AppScreen&) = delete;
  AppScreen& operator=(const AppScreen&) = delete;

  // What the window shows now.
  [[nodiscard]] RootScreenState root() const;
  [[nodiscard]] LoginScreenState login() const;
  // The offline screen over the shell's player, its controls bound to the
  // shell and the player.
  [[nodiscard]] OfflineScreen& offline() noexcept { return offline_; }

  // The load-error view: "Повторить" and "Сохранённая музыка".
  void reload();
  void enterOffline();

  // The login sheet: "Подтвердить в браузере", "Отмена", and the user closing
  // the sheet, which cancels the attempt as "Отмена" does; a sheet still up
  // after the login has hidden it (the redraw not there yet) is closed
  // without another cancel.
  void openBrowser();
  void cancelLogin();
  void dismissLogin();

 private:
  [[nodiscard]] OfflineScreenInput offlineInput() const;
  void changed();

  AppShell& shell_;
  MainLoop& loop_;
  std::function<void()> redraw_;
  OfflineScreen offline_;
  TimerHandle pendingRedraw_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace harmonova
