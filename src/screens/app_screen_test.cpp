#include "screens/app_screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screens/screens_test_tracks.h"
#include "shell/app_shell_test_fixture.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

// The window's screen over a shell on the fakes, counting the redraws and
// keeping what each one saw.
class AppScreenTest : public ::testing::Test, protected testing::ShellRig {
 protected:
  AppScreenTest() {
    saveLibrary(tracks);
    startLoaded();
    screen = std::make_unique<AppScreen>(*shell, application, loop, [this] {
      seen.push_back({screen->root(), screen->login(), screen->offline().evaluate()});
    });
  }
  ~AppScreenTest() override { screen.reset(); }

  // The page asks for the login; the rig's service never answers it.
  void startLogin() {
    post(Json{{"action", "login"}});
    ASSERT_TRUE(shell->login().presented());
  }

  struct Seen {
    RootScreenState root;
    LoginScreenState login;
    OfflineScreenState offline;
  };
  const std::vector<SavedTrack> tracks{savedTrack(1, "Первый"), savedTrack(2, "Второй"), savedTrack(3, "Третий")};
  std::vector<Seen> seen;
  std::unique_ptr<AppScreen> screen;
};

TEST_F(AppScreenTest, ChangesAreDrawnOnceOnALaterTurnWithTheirNewValues) {
  EXPECT_TRUE(screen->root().page);
  EXPECT_FALSE(screen->root().loadingOverlay);
  loop.runUntilIdle();
  EXPECT_TRUE(seen.empty());  // nothing changed yet

  // Fields of the player, which tell before they change: the library loses
  // a track, the offline settings change.
  shell->player().removeDownload(tracks[0].id());
  shell->player().configureOffline("one", true);
  EXPECT_TRUE(seen.empty());
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].offline.rows.size(), 2u);
  EXPECT_EQ(seen[0].offline.rows[0].title, "Второй");

  // The shell's load: loading, then the load error with its text.
  shell->reload();
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].root.loadingOverlay);
  EXPECT_FALSE(seen[1].root.loadErrorView);
  view().failProvisional(view().loads().back().id);
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].root.loadErrorView);
  EXPECT_FALSE(seen[2].root.loadingOverlay);
  EXPECT_EQ(seen[2].root.loadErrorText, AppShell::loadFailedText);

  // The login, which tells right after each change: the sheet with its
  // status line.
  startLogin();
  loop.runUntilIdle();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[3].root.loginSheet);
  EXPECT_EQ(seen[3].login.status, "Создаём код подключения…");
  EXPECT_FALSE(seen[3].login.code);
}

TEST_F(AppScreenTest, EachActivationBringsTheShellToTheForeground) {
  auto capabilities = [&] { return pageEvents("capabilities").size(); };
  const std::size_t before = capabilities();
  application.setPhase(ApplicationPhase::inactive);
  loop.runUntilIdle();
  application.setPhase(ApplicationPhase::background);
  loop.runUntilIdle();
  EXPECT_EQ(capabilities(), before);
  application.setPhase(ApplicationPhase::active);
  loop.runUntilIdle();
  EXPECT_EQ(capabilities(), before + 1);
  application.setPhase(ApplicationPhase::inactive);
  loop.runUntilIdle();
  application.setPhase(ApplicationPhase::active);
  loop.runUntilIdle();
  EXPECT_EQ(capabilities(), before + 2);
}

TEST_F(AppScreenTest, ClosingTheSheetOrItsCancelEndsTheLoginOnce) {
  startLogin();
  // Closing the sheet cancels the attempt once; closing it again while the
  // redraw that hides it is still to come sends nothing more.
  screen->dismissLogin();
  EXPECT_FALSE(shell->login().presented());
  screen->dismissLogin();
  loop.runUntilIdle();
  EXPECT_EQ(pageEvents("account"), std::vector<Json>{Json({{"state", "cancelled"}})});
  EXPECT_FALSE(seen.back().root.loginSheet);

  startLogin();
  screen->cancelLogin();
  loop.runUntilIdle();
  EXPECT_FALSE(shell->login().presented());
  EXPECT_EQ(pageEvents("account").size(), 2u);
}

TEST_F(AppScreenTest, TheOfflineScreensControlsReachTheShellAndThePlayer) {
  screen->enterOffline();
  loop.runUntilIdle();
  EXPECT_TRUE(seen.back().root.offlineScreen);
  EXPECT_EQ(seen.back().offline.status, OfflineScreenState::Status::switching);
  view().complete(view().loads().back().id);  // the blank document
  loop.runUntilIdle();
  const OfflineScreenState& ready = seen.back().offline;
  EXPECT_EQ(ready.status, OfflineScreenState::Status::none);
  ASSERT_EQ(ready.rows.size(), 3u);
  EXPECT_TRUE(ready.rows[1].enabled);

  OfflineScreen& offline = screen->offline();
  offline.play(tracks[1].id());
  ASSERT_TRUE(loop.runUntil([&] { return *shell->player().state() == "playing"; }));
  loop.runUntilIdle();
  EXPECT_EQ(seen.back().offline.rows[1].icon, TrackIcon::waveform);
  EXPECT_EQ(seen.back().offline.nowPlaying->title, "Второй");
  EXPECT_TRUE(shell->player().isOfflineQueue());

  offline.playPause();
  EXPECT_EQ(*shell->player().state(), "paused");
  offline.next();
  EXPECT_EQ((*shell->player().current())->id(), tracks[2].id());
  offline.chooseRepeat("all");
  offline.setShuffle(true);
  EXPECT_EQ(*shell->player().offlineRepeatMode(), "all");
  EXPECT_TRUE(*shell->player().offlineShuffle());
  offline.remove(tracks[0].id());
  EXPECT_EQ(shell->player().tracks()->size(), 2u);

  // "В приложение": the way back to the page.
  offline.back();
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->offline());
  EXPECT_TRUE(seen.back().root.page);
}

}  // namespace
}  // namespace harmonova
