#include "screens/root_screen.h"

#include <gtest/gtest.h>

namespace harmonova {
namespace {

TEST(RootScreen, LayersByShellState) {
  struct Case {
    bool offline, loading;
    const char* loadError;
    bool loginPresented;
    // Expected: the layers present.
    bool offlineScreen, page, overlay, errorView;
  };
  const Case kCases[] = {
      // Offline hides page, overlay and error view, whatever they say.
      {true, true, "Нет сети", false, true, false, false, false},
      {true, false, "", false, true, false, false, false},
      {false, false, "", false, false, true, false, false},
      {false, true, "", false, false, true, true, false},
      // An error while still loading: the overlay stays, under the opaque error view.
      {false, true, "Нет сети", false, false, true, true, true},
      {false, false, "Страница закрылась", false, false, true, false, true},
      // The sheet is outside the online and offline layers.
      {true, false, "", true, true, false, false, false},
      {false, true, "", true, false, true, true, false},
  };
  for (const Case& c : kCases) {
    RootScreenInput in;
    in.offline = c.offline;
    in.loading = c.loading;
    in.loadError = c.loadError;
    in.loginPresented = c.loginPresented;
    const RootScreenState s = rootScreenState(in);
    SCOPED_TRACE(::testing::Message() << c.offline << c.loading << c.loadError << c.loginPresented);
    EXPECT_EQ(s.offlineScreen, c.offlineScreen);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.loadingOverlay, c.overlay);
    EXPECT_EQ(s.loadErrorView, c.errorView);
    EXPECT_EQ(s.loadErrorText, c.errorView ? c.loadError : "");
    EXPECT_EQ(s.loginSheet, c.loginPresented);
  }
}

}  // namespace
}  // namespace harmonova
