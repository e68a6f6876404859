/*
 * Picks the visible layers in one pass; the login flag is copied before the offline branch
 * returns, so that early return cannot lose the sheet.
 */
#include "screens/root_screen.h"

namespace harmonova {

RootScreenState rootScreenState(const RootScreenInput& input) {
  RootScreenState state;
  state.loginSheet = input.loginPresented;
  if (input.offline) {
    state.offlineScreen = true;
    return state;
  }
  state.page = true;
  state.loadingOverlay = input.loading;
  state.loadErrorView = !input.loadError.empty();
  if (state.loadErrorView) state.loadErrorText = input.loadError;
  return state;
}

}  // namespace harmonova
