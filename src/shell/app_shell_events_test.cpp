// AppShell: page events delivered at once, held back, dropped, and flushed by
// foreground().
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

TEST_F(AppShellTest, AnEventForAReadyPageIsOneScriptAtOnce) {
  startLoaded();
  view().clearRecords();
  shell->player().pause();  // publishes: "effects" and "playback"
  ASSERT_FALSE(view().scripts().empty());
  const std::string& last = view().scripts().back();
  EXPECT_EQ(last.rfind("window.dispatchEvent(new CustomEvent('harmonova:playback',{detail:{", 0), 0u) << last;
  EXPECT_EQ(last.substr(last.size() - 4), "}));");
}

TEST_F(AppShellTest, WhileLoadingSnapshotsAreDroppedAndTheLatestAccountWaitsForTheFlush) {
  start();  // loading
  shell->player().pause();
  shell->login().cancel();  // "account" {"state": "cancelled"}
  shell->login().completed("account", {{"state", "ready"}});
  EXPECT_TRUE(view().scripts().empty());

  view().complete(view().loads()[0].id);
  loop.runUntilIdle();
  // The flush: the held account first, then the library list and the player's
  // state, the capabilities last. The dropped "playback" never comes back as such.
  const std::vector<std::string> names = pageEventNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "account");
  EXPECT_EQ(names.back(), "capabilities");
  EXPECT_EQ(pageEvents("account"), (std::vector<Json>{{{"state", "ready"}}}));
}

TEST_F(AppShellTest, InTheBackgroundOnlyRoomEventsGoAndForegroundSendsNothingThen) {
  startLoaded();
  application.setPhase(ApplicationPhase::background);
  view().clearRecords();
  shell->login().completed("account", {{"state", "ready"}});
  shell->player().pause();
  EXPECT_TRUE(view().scripts().empty());
  shell->foreground();
  EXPECT_TRUE(view().scripts().empty());

  application.setPhase(ApplicationPhase::active);
  shell->foreground();
  EXPECT_EQ(pageEvents("account").size(), 1u);
  shell->foreground();  // sent once only
  EXPECT_EQ(pageEvents("account").size(), 1u);
}

TEST_F(AppShellTest, APageOutsideAppGetsNothingAndHeldEventsKeepWaiting) {
  startLoaded();
  const NavigationId about = view().navigate(FakeWebView::action(kOrigin + "/about", TargetFrame::main, true));
  loop.runUntilIdle();
  view().complete(about);
  loop.runUntilIdle();
  view().clearRecords();
  shell->login().completed("account", {{"state", "ready"}});
  shell->foreground();
  EXPECT_TRUE(view().scripts().empty());

  const NavigationId back = view().navigate(FakeWebView::action(kApp, TargetFrame::main, true));
  loop.runUntilIdle();
  view().complete(back);
  loop.runUntilIdle();
  EXPECT_EQ(pageEvents("account"), (std::vector<Json>{{{"state", "ready"}}}));
}

TEST_F(AppShellTest, ProfileExportEventsCarryTheOwnersIdentityUntilTheFinalOne) {
  startLoaded();
  handshake();
  view().clearRecords();
  const std::string operation = "2c1b4a9e-1f0d-4d8e-9a3b-5f6e7d8c9b0a";
  post(exportMessage(operation));
  fileShare.close({.completed = true});
  loop.runUntilIdle();
  shell->profileShare().emit("profileExport", {{"state", "late"}});  // after the owner is gone
  EXPECT_EQ(pageEvents("profileExport"),
            (std::vector<Json>{
                {{"state", "sharing"}, {"operationId", operation}, {"clientId", kClient}, {"requestId", 1}},
                {{"state", "shared"}, {"operationId", operation}, {"clientId", kClient}, {"requestId", 1}},
                {{"state", "late"}},
            }));
  EXPECT_TRUE(shareFiles.directories().empty());
}

TEST_F(AppShellTest, ANewDocumentDropsHeldRoomEventsButKeepsTheAccount) {
  start();
  shell->login().completed("account", {{"state", "ready"}});
  // The forwarding sink passes any event on, so it stands in for the player's room result.
  shell->login().completed("room-command-result", {{"id", "x"}, {"state", "ok"}});
  view().complete(view().loads()[0].id);
  loop.runUntilIdle();
  EXPECT_EQ(pageEvents("account").size(), 1u);
  EXPECT_TRUE(pageEvents("room-command-result").empty());
}

}  // namespace
}  // namespace harmonova::testing

namespace harmonova::testing {
namespace {

using namespace std::chrono_literals;

class AppShellRoomTest : public AppShellTest {
 protected:
  // A loaded page whose client (request 1) runs a room that owns playback.
  void startWithRoom() {
    startLoaded();
    handshake();
    post(roomMessage());
    ASSERT_TRUE(shell->player().hasRoomOwner());
    view().clearRecords();
  }
};

TEST_F(AppShellRoomTest, RoomEventsReachALoadedPageInTheBackground) {
  startWithRoom();
  application.setPhase(ApplicationPhase::background);
  shell->login().completed("account", {{"state", "ready"}});
  ASSERT_TRUE(shell->player().mediaCommand("pause", std::nullopt));  // as from the lock screen
  EXPECT_EQ(pageEventNames(), (std::vector<std::string>{"room-command"}));
  loop.advanceBy(3s);  // no answer: the command expires
  EXPECT_EQ(pageEvents("room-command-result").size(), 1u);
  EXPECT_TRUE(pageEvents("account").empty());
}

TEST_F(AppShellRoomTest, HeldEventsFlushInOrderAfterForegroundWithoutStaleCommands) {
  startWithRoom();
  // The page starts a navigation of its own: it cannot take events meanwhile.
  const NavigationId next = view().navigate(FakeWebView::action(kApp + "next", TargetFrame::main, true));
  loop.runUntilIdle();
  ASSERT_TRUE(*shell->loading());

  shell->login().completed("account", {{"state", "cancelled"}});
  shell->login().completed("account", {{"state", "ready"}});
  post(exportMessage(kOtherClient));
  shell->login().completed("download", {{"id", "7"}, {"state", "loading"}});  // the sink passes any event on
  ASSERT_TRUE(shell->player().mediaCommand("pause", std::nullopt));       // expires below
  loop.advanceBy(3s);
  ASSERT_TRUE(shell->player().mediaCommand("play", std::nullopt));        // still pending
  EXPECT_TRUE(view().scripts().empty());

  view().failProvisional(next);  // the page stays as it was
  loop.runUntilIdle();
  shell->foreground();
  std::vector<std::string> names = pageEventNames();
  // Then the saved-track list ("download" again) and the player's published
  // state, whose events are the player's own business; "capabilities" last.
  const std::vector<std::string> want = {"account", "profileExport", "download", "room-command", "room-command-result",
                                         "download"};
  ASSERT_GT(names.size(), want.size());
  EXPECT_EQ(names.back(), "capabilities");
  names.resize(want.size());
  EXPECT_EQ(names, want);
  EXPECT_EQ(pageEvents("account")[0], (Json{{"state", "ready"}}));
  EXPECT_EQ(pageEvents("room-command")[0]["command"], "play");
  EXPECT_EQ(pageEvents("room-command-result")[0]["state"], "expired");
}

TEST_F(AppShellRoomTest, ACommandNoLongerPendingIsDroppedEvenForAReadyPage) {
  startWithRoom();
  ASSERT_TRUE(shell->player().mediaCommand("pause", std::nullopt));
  ASSERT_EQ(pageEvents("room-command").size(), 1u);
  const Json sent = pageEvents("room-command")[0];
  loop.advanceBy(3s);
  view().clearRecords();
  shell->login().completed("room-command", sent);  // the same detail again, now stale
  EXPECT_TRUE(pageEvents("room-command").empty());
}

TEST_F(AppShellRoomTest, ANewDocumentRetiresTheRoomAndDropsItsHeldEvents) {
  startWithRoom();
  const NavigationId next = view().navigate(FakeWebView::action(kApp + "next", TargetFrame::main, true));
  loop.runUntilIdle();
  ASSERT_TRUE(shell->player().mediaCommand("pause", std::nullopt));
  shell->login().completed("account", {{"state", "ready"}});
  view().complete(next);
  loop.runUntilIdle();
  EXPECT_FALSE(shell->player().hasRoomOwner());
  EXPECT_TRUE(pageEvents("room-command").empty());
  EXPECT_EQ(pageEvents("account").size(), 1u);
}

TEST_F(AppShellRoomTest, AReloadWhileARoomOwnsPlaybackGoesThroughTheOfflineDocument) {
  startWithRoom();
  shell->reload();
  EXPECT_TRUE(*shell->offline());
  EXPECT_FALSE(*shell->offlineReady());
  loop.runUntilIdle();
  EXPECT_FALSE(shell->player().hasRoomOwner());  // handed back
  ASSERT_FALSE(view().loads().empty());
  ASSERT_EQ(view().loads().back().kind, FakeWebView::LoadKind::html);
  view().complete(view().loads().back().id);
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->offline());
  EXPECT_EQ(view().loads().back().text, kApp);
}

}  // namespace
}  // namespace harmonova::testing
