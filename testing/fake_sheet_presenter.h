// FakeSheetPresenter: the state of the windows sheets are shown from, set by
// the test.
#pragma once

#include "platform/sheet_presenter.h"

namespace harmonova::testing {

// Both windows ready unless told otherwise. Test thread only.
class FakeSheetPresenter final : public SheetPresenter {
 public:
  [[nodiscard]] State state(Window window) const override {
    return window == Window::ofWebView ? ofWebView_ : ofWebViewOrFocused_;
  }

  void set(Window window, State state) { (window == Window::ofWebView ? ofWebView_ : ofWebViewOrFocused_) = state; }
  // Both lookups at once: the web view's window is also the focused one.
  void setAll(State state) { ofWebView_ = ofWebViewOrFocused_ = state; }

 private:
  State ofWebView_ = State::ready;
  State ofWebViewOrFocused_ = State::ready;
};

}  // namespace harmonova::testing
