// RootScreen: what the application's one window shows, as plain values: the
// offline screen in place of the page, or the page with its loading overlay
// and, on top of both, the opaque load-error view; and the login sheet over
// any of these.
//
//   RootScreenState s = rootScreenState({.offline = false, .loading = true});
//   // s.page && s.loadingOverlay && !s.loadErrorView
//
// Pure functions of the shell's and the login's published fields; any thread.
#pragma once

#include <string>
#include <string_view>

namespace harmonova {

namespace RootScreenTexts {
inline constexpr std::string_view loading = "Открываем Harmonova…";
inline constexpr std::string_view retry = "Повторить";
inline constexpr std::string_view savedMusic = "Сохранённая музыка";
}  // namespace RootScreenTexts

// The fields the root screen reads.
struct RootScreenInput {
  bool offline = false;
  bool loading = false;
  std::string loadError;
  bool loginPresented = false;
};

// Which layers are present, back to front after the background. A present
// layer may still be covered: the load-error view hides the page and the
// overlay behind it.
struct RootScreenState {
  bool offlineScreen = false;
  bool page = false;
  bool loadingOverlay = false;
  bool loadErrorView = false;
  // The load-error view's message; "" while the view is absent.
  std::string loadErrorText;
  bool loginSheet = false;
  friend bool operator==(const RootScreenState&, const RootScreenState&) = default;
};

// rootScreenState()
//
// Offline: the offline screen alone. Online: the page, the loading overlay
// while loading, the load-error view while the error text is not empty. The
// login sheet whenever the login presents it.
[[nodiscard]] RootScreenState rootScreenState(const RootScreenInput& input);

}  // namespace harmonova
