// LoginSheet: the login screen as a modal sheet over the main window: a
// header bar with "Отмена" at its start, then the icon, the title, the status
// line, the code row (selectable, with its accessible label), the browser
// button and the footnote.
//
// Closing the sheet's window (its close button, Escape) is the sheet's
// dismissal: `dismissed` runs and the sheet stays up until show() is told to
// hide it. Hiding it through show() calls nothing. The sheet opens at half
// the main window's height and can be resized up to all of it.
//
// Main loop only; GTK initialised.
#pragma once

#include <functional>

#include "platform/linux/glib/g_ref.h"
#include "platform/linux/glib/signal_connections.h"
#include "screens/login_screen.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace harmonova {

struct LoginSheetActions {
  std::function<void()> openBrowser;
  std::function<void()> cancel;
  // The user closed the sheet's window.
  std::function<void()> dismissed;
};

class LoginSheet {
 public:
  // `parent` may go first: the sheet is then never shown again.
  LoginSheet(GtkWindow* parent, LoginSheetActions actions);
  ~LoginSheet();
  LoginSheet(const LoginSheet&) = delete;
  LoginSheet& operator=(const LoginSheet&) = delete;

  // Shows `state` in the sheet, which is presented while `presented`.
  void show(bool presented, const LoginScreenState& state);

  [[nodiscard]] GtkWindow* window() const noexcept { return window_.get(); }
  struct Parts {
    GtkWidget* cancel;
    GtkWidget* title;
    GtkWidget* status;
    GtkWidget* code;
    GtkWidget* openBrowser;
    GtkWidget* footnote;
  };
  [[nodiscard]] const Parts& parts() const noexcept { return parts_; }

 private:
  GtkWindow* parent_;  // a weak pointer
  GRef<GtkWindow> window_;
  LoginSheetActions actions_;
  Parts parts_{};
  SignalConnections connections_;
};

}  // namespace harmonova
