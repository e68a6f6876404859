// Sheet presenter: where the application's system sheets (the document picker,
// the share) would be shown from, and whether that can happen now.
//
// A sheet is always shown over the frontmost sheet of a window, modal to it:
// over the window itself when nothing is shown on it, over the login sheet when
// that is up. Main loop only; a plain query, no callbacks.
#pragma once

namespace harmonova {

class SheetPresenter {
 public:
  virtual ~SheetPresenter() = default;

  // Which window to look for.
  enum class Window {
    // The window that holds the web view; none while the web view is in no
    // window (while the offline screen replaces it, for example).
    ofWebView,
    // That window, else the application's window that is active and has the
    // focus.
    ofWebViewOrFocused,
  };

  enum class State {
    // No such window, or it shows nothing yet to show a sheet over.
    noWindow,
    // The window's frontmost sheet is being shown or taken away right now.
    transitioning,
    // A sheet can be shown now.
    ready,
  };

  [[nodiscard]] virtual State state(Window window) const = 0;
};

}  // namespace harmonova
