// GtkSheetPresenter: which window the application's sheets (the file picker,
// the save dialog) are shown over, and whether they can be now.
//
// A sheet is a window modal and transient for the window under it; the
// frontmost sheet of a window is found by following, from the window, the
// visible window transient for it, as long as there is one (the login dialog,
// a file dialog, ...). GTK shows and hides windows without animation, so the
// only "transitioning" state is a frontmost sheet that is visible but not
// mapped yet.
//
// Main loop only.
#pragma once

#include "platform/linux/glib/g_weak.h"
#include "platform/sheet_presenter.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace harmonova {

class GtkSheetPresenter final : public SheetPresenter {
 public:
  // `application`'s windows are the ones searched; it must outlive this.
  explicit GtkSheetPresenter(GtkApplication* application);
  ~GtkSheetPresenter() override;
  GtkSheetPresenter(const GtkSheetPresenter&) = delete;
  GtkSheetPresenter& operator=(const GtkSheetPresenter&) = delete;

  // The web view's widget, once there is one; held weakly. While it is
  // hidden (the offline screen shown in its place) it counts as in no window.
  void setWebView(GtkWidget* webView);

  [[nodiscard]] State state(Window window) const override;

  // frontmost()
  //
  // The window to show a sheet over: the frontmost sheet of the window
  // `window` names, that window itself when it shows none; null when there is
  // no such window.
  [[nodiscard]] GtkWindow* frontmost(Window window) const;

 private:
  [[nodiscard]] GtkWindow* base(Window window) const;

  GtkApplication* application_;
  GWeak<GtkWidget> webView_;
};

// sheetOver()
//
// The visible window transient for `parent` (a sheet or a dialog over it);
// null when there is none.
[[nodiscard]] GtkWindow* sheetOver(GtkWindow* parent);

}  // namespace harmonova
