// AppShell: the switch to the offline screen and back, in virtual time.
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

using MediaCall = FakeWebView::MediaCall;

// Steps the shell through going offline, failing, retrying and coming back, with a fake web view
// and a hand-driven loop. enterOffline() sets its flags at once and leaves the rest to a task, so
// the tests check the flags, run the loop, and then finish or fail the load themselves.
// blankLoad() supplies the id for that and is of use only after the loop has run, because the task
// starts the load.
class AppShellOfflineTest : public AppShellTest {
 protected:
  // The blank document's load, once the enter step has started it.
  [[nodiscard]] NavigationId blankLoad() {
    const auto& loads = view().loads();
    EXPECT_FALSE(loads.empty());
    EXPECT_EQ(loads.back().kind, FakeWebView::LoadKind::html);
    // The newest load is taken, so after a retry this is the new document and not the failed one.
    return loads.back().id;
  }
};

TEST_F(AppShellOfflineTest, RoundTripWithAFailingBlankDocumentOnTheWay) {
  startLoaded();
  view().clearRecords();

  shell->enterOffline();
  EXPECT_TRUE(*shell->offline());
  EXPECT_FALSE(*shell->offlineReady());
  loop.runUntilIdle();
  // The order is fixed by enterTask(), which waits for the suspension to finish before it asks for
  // the pause.
  EXPECT_EQ(view().mediaCalls(), (std::vector<MediaCall>{MediaCall::suspend, MediaCall::pause}));
  EXPECT_EQ(view().stopCount(), 1);
  // The blank document is already on its way here, but its load does not count as the page
  // loading.
  EXPECT_FALSE(*shell->loading());
  const NavigationId failing = blankLoad();
  EXPECT_EQ(view().loads().back().text,
            "<!doctype html><meta name='viewport' content='width=device-width'><title>Harmonova</title>");

  // The blank document does not come: the offline screen says so and offers a retry.
  view().failProvisional(failing);
  loop.runUntilIdle();
  EXPECT_TRUE(*shell->offline());
  EXPECT_FALSE(*shell->offlineReady());
  EXPECT_EQ(*shell->offlineError(), "Не удалось закрыть экран музыки. Повтори попытку.");

  shell->enterOffline();  // the screen's retry
  // Checked before the loop runs: the old error must vanish with the call itself, not when the new
  // document arrives.
  EXPECT_EQ(*shell->offlineError(), "");
  loop.runUntilIdle();
  view().complete(blankLoad());
  loop.runUntilIdle();
  EXPECT_TRUE(*shell->offlineReady());
  EXPECT_EQ(view().currentURL(), "about:blank");

  // Back to the page: media resumed, the application loaded again, events flow.
  view().clearRecords();
  shell->reload();
  EXPECT_FALSE(*shell->offlineReady());
  loop.runUntilIdle();
  EXPECT_EQ(view().mediaCalls(), (std::vector<MediaCall>{MediaCall::resume}));
  EXPECT_FALSE(*shell->offline());
  ASSERT_EQ(view().loads().size(), 1u);
  EXPECT_EQ(view().loads()[0].text, kApp);
  view().complete(view().loads()[0].id);
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->loading());
  // foreground() ends its flush with "capabilities", so a single one shows that the finished load
  // did not flush twice.
  EXPECT_EQ(pageEvents("capabilities").size(), 1u);
}

TEST_F(AppShellOfflineTest, ACancelledBlankDocumentIsReportedToo) {
  startLoaded();
  shell->enterOffline();
  loop.runUntilIdle();
  view().stopLoading();  // the platform stopped it
  loop.runUntilIdle();
  EXPECT_EQ(*shell->offlineError(), "Не удалось закрыть экран музыки. Повтори попытку.");
  shell->reload();  // with an error, reload switches again before it returns
  loop.runUntilIdle();
  // Nothing more is asked of the shell after this; the return requested by the reload carries it
  // on to the application.
  view().complete(blankLoad());
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->offline());  // straight on through the blank document
  EXPECT_EQ(view().loads().back().text, kApp);
}

TEST_F(AppShellOfflineTest, WhileOfflineTheBridgeAndEventsAreShutAndOnlyTheBlankDocumentLoads) {
  startLoaded();
  // With kClient bound first, the silence checked below cannot be put down to a missing handshake.
  handshake();
  shell->enterOffline();
  loop.runUntilIdle();
  view().complete(blankLoad());
  loop.runUntilIdle();
  view().clearRecords();

  post(message("capabilities"));
  post(message("downloads", {}, kClient, 2));
  shell->foreground();
  shell->player().pause();
  (void)view().navigate(FakeWebView::action(kApp, TargetFrame::main, true));
  loop.runUntilIdle();
  EXPECT_TRUE(view().scripts().empty());
  // The refused address must not be handed to the system's opener instead, hence the check on
  // both.
  ASSERT_EQ(view().decisions().size(), 1u);
  EXPECT_EQ(view().decisions()[0].policy, PolicyDecision::cancel);
  EXPECT_TRUE(urlOpener.opened().empty());
}

TEST_F(AppShellOfflineTest, ASecondEnterMakesTheFirstStaleAndLoadsOneDocument) {
  startLoaded();
  view().clearRecords();
  shell->enterOffline();
  // The second call cancels the first one's task and takes a new generation, so the first cannot
  // go on to load a document too.
  shell->enterOffline();
  loop.runUntilIdle();
  int blanks = 0;
  for (const auto& load : view().loads()) blanks += load.kind == FakeWebView::LoadKind::html;
  EXPECT_EQ(blanks, 1);
}

TEST_F(AppShellOfflineTest, AReturnAskedForEarlyStartsWhenTheBlankDocumentIsIn) {
  startLoaded();
  shell->enterOffline();
  loop.runUntilIdle();
  shell->reload();  // before the document finished
  loop.runUntilIdle();
  // The wish to return is just remembered for now; the shell stays offline until the blank
  // document is in.
  EXPECT_TRUE(*shell->offline());
  view().complete(blankLoad());
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->offlineReady());
  EXPECT_FALSE(*shell->offline());
  EXPECT_EQ(view().loads().back().text, kApp);
}

TEST_F(AppShellOfflineTest, AHandoffThatNoLongerHoldsKeepsThePageAndSaysWhy) {
  startLoaded();
  // Held completions stop enterTask() at its first wait, between taking the handoff and finishing
  // it, which is where the takeover has to fall.
  view().holdMediaCompletions(true);
  shell->enterOffline();
  loop.runUntilIdle();
  // A page client takes the player over before the page is silenced.
  ASSERT_TRUE(shell->player().acceptClientIntent(kClient, 1, true));
  // Two releases are needed: the pause is not requested until the suspension has completed and the
  // loop has run.
  view().releaseMediaCompletions();
  loop.runUntilIdle();
  view().releaseMediaCompletions();
  loop.runUntilIdle();
  EXPECT_EQ(*shell->offlineError(), "Управление музыкой изменилось. Открой сохранённую музыку снова.");
  EXPECT_FALSE(*shell->offlineReady());
  // The failed handoff ends the task before stopLoading(), so the page is not torn down.
  EXPECT_EQ(view().stopCount(), 0);
  EXPECT_EQ(view().currentURL(), kApp);  // the page stays
}

TEST_F(AppShellOfflineTest, TheEndOfThePageProcessWhileOfflineTurnsTheScreenNotReady) {
  startLoaded();
  shell->enterOffline();
  loop.runUntilIdle();
  view().complete(blankLoad());
  loop.runUntilIdle();
  view().terminateWebContentProcess();
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->offlineReady());
  EXPECT_EQ(*shell->offlineError(), "Не удалось закрыть экран музыки. Повтори попытку.");
  // The failure belongs to the offline screen, so the page's own load error stays empty.
  EXPECT_EQ(*shell->loadError(), "");
}

}  // namespace
}  // namespace harmonova::testing
