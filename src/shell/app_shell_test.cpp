// AppShell: start-up, reload, the load lifecycle with its watchdog, and the
// navigation policy as the web view meets it.
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/app_shell_test_fixture.h"

namespace harmonova::testing {
namespace {

using namespace std::chrono_literals;

// The loop runs until idle inside start(), but the fake view finishes a load only when told to, so
// the first half sees the shell with its load still in flight.
TEST_F(AppShellTest, StartsWithTheOneConfiguredViewLoadingTheApplication) {
  start();
  // The configuration is compared as a whole, so a change to a field left out here fails the test
  // too.
  const WebViewConfiguration want{
      .persistentDataStore = true,
      .mediaPlaysWithoutUserGesture = true,
      .scriptMessageHandler = "harmonova",
      .background = Rgba{0.055, 0.075, 0.067, 1.0},
      .backForwardGestures = true,
  };
  EXPECT_EQ(view().configuration(), want);
  ASSERT_EQ(view().loads().size(), 1u);
  EXPECT_EQ(view().loads()[0].text, kOrigin + "/app/");
  EXPECT_TRUE(*shell->loading());
  EXPECT_EQ(*shell->loadError(), "");
  EXPECT_FALSE(*shell->offline());
  // The sinks were installed before anything was sent: nothing reached the page yet.
  EXPECT_TRUE(view().scripts().empty());

  // A load is finished by its id, so the test must read that id from the recorded loads first.
  view().complete(view().loads()[0].id);
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->loading());
  // The flush after the finish: the saved-track list, the player's state, the capabilities.
  EXPECT_EQ(pageEvents("capabilities").size(), 1u);
  EXPECT_EQ(&shell->webView(), &view());  // every reload uses the same view
  // The count goes from 1 to 2 on the same view object, which shows that a reload adds a load and
  // does not build a second view.
  shell->reload();
  loop.runUntilIdle();
  EXPECT_EQ(view().loads().size(), 2u);
}

TEST_F(AppShellTest, LoadFailuresSetTheirTextsAndACancelledLoadIsNoFailure) {
  start();
  const NavigationId first = view().loads()[0].id;
  // A cancelled load leaves the shell still loading with no text, the state it was in before.
  view().failProvisional(first, NavigationFailure::cancelled);
  loop.runUntilIdle();
  EXPECT_TRUE(*shell->loading());
  EXPECT_EQ(*shell->loadError(), "");

  // The second load gets its own id. From here back() names the newest load, since the first id
  // belongs to the cancelled one.
  shell->reload();
  loop.runUntilIdle();
  view().failProvisional(view().loads().back().id);
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->loading());
  EXPECT_EQ(*shell->loadError(), "Не удалось загрузить Harmonova. Проверь соединение или открой сохранённую музыку.");

  // Both values are read before the loop runs again, so reload() itself must set them, not a task
  // it queues.
  shell->reload();  // clears the text at once
  EXPECT_EQ(*shell->loadError(), "");
  EXPECT_TRUE(*shell->loading());
  loop.runUntilIdle();
  const NavigationId third = view().loads().back().id;
  // Failing after the commit takes the other failure callback, fail() in place of
  // failProvisional(), and must end in the same text.
  view().commit(third);
  view().fail(third);  // after the commit
  loop.runUntilIdle();
  EXPECT_EQ(*shell->loadError(), "Не удалось загрузить Harmonova. Проверь соединение или открой сохранённую музыку.");
}

TEST_F(AppShellTest, APageThatDoesNotAnswerWithin25SecondsFails) {
  start();
  // The two steps pin the limit from both sides: at 24.999 s nothing has been stopped, and the
  // last millisecond reaches 25 s exactly.
  loop.advanceBy(25s - 1ms);
  EXPECT_EQ(view().stopCount(), 0);
  EXPECT_TRUE(*shell->loading());
  loop.advanceBy(1ms);
  EXPECT_EQ(view().stopCount(), 1);
  EXPECT_FALSE(*shell->loading());
  EXPECT_EQ(*shell->loadError(), "Не удалось загрузить Harmonova. Проверь соединение или открой сохранённую музыку.");

  // An answer in time ends the watch: a page that then takes long to finish is no failure.
  shell->reload();
  loop.runUntilIdle();
  // The commit counts as the answer. The load is never completed here, and 60 s is well past the
  // limit, yet the stop count stays at the 1 left by the first load.
  view().commit(view().loads().back().id);
  loop.advanceBy(60s);
  EXPECT_EQ(view().stopCount(), 1);
  EXPECT_EQ(*shell->loadError(), "");
}

TEST_F(AppShellTest, TheEndOfThePageProcessShowsItsTextOnline) {
  startLoaded();
  view().terminateWebContentProcess();
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->loading());
  EXPECT_EQ(*shell->loadError(),
            "Экран приложения был выгружен системой. Открой его снова; музыка продолжает играть.");
  // 30 s is longer than the 25 s watch, so a timer still running would have replaced the text by
  // now.
  loop.advanceBy(30s);  // no watchdog left to override the text
  EXPECT_EQ(*shell->loadError(),
            "Экран приложения был выгружен системой. Открой его снова; музыка продолжает играть.");
  EXPECT_EQ(view().loads().size(), 1u);  // not reloaded by itself
}

TEST_F(AppShellTest, APageOutsideAppFinishesLoadingButGetsNoEvents) {
  startLoaded();
  // Start-up has already sent events such as the capabilities. Without this clearing, the check
  // for no events at the end would see those.
  view().clearRecords();
  const NavigationId login = view().navigate(FakeWebView::action(kOrigin + "/about", TargetFrame::main, true));
  loop.runUntilIdle();
  EXPECT_TRUE(*shell->loading());
  // Completing this page runs the same finish as the application's own load, but the flush of page
  // events must not follow it.
  view().complete(login);
  loop.runUntilIdle();
  EXPECT_FALSE(*shell->loading());
  EXPECT_EQ(*shell->loadError(), "");
  EXPECT_TRUE(pageEvents().empty());
}

TEST_F(AppShellTest, NavigationOutcomesReachTheLoginTheBrowserAndTheView) {
  startLoaded();
  // Clearing also forgets the start-up load, so the single load expected at the end is the one for
  // "/app/other".
  view().clearRecords();
  (void)view().navigate(FakeWebView::action(kOrigin + "/login", TargetFrame::main, true));
  loop.runUntilIdle();
  EXPECT_TRUE(shell->login().presented());
  EXPECT_EQ(view().decisions().back().policy, PolicyDecision::cancel);

  (void)view().navigate(FakeWebView::action("https://outside.example/x", TargetFrame::main, true));
  (void)view().navigate(FakeWebView::action("mailto:a@outside.example", TargetFrame::none, true));
  (void)view().navigate(FakeWebView::action("https://outside.example/y", TargetFrame::sub, true));
  (void)view().navigate(FakeWebView::action("https://outside.example/z", TargetFrame::main, false));
  // Of these four only the first two may leave for the browser: "y" targets a subframe, and "z"
  // differs from "x" in its last argument, false.
  loop.runUntilIdle();
  EXPECT_EQ(urlOpener.opened(), (std::vector<std::string>{"https://outside.example/x", "mailto:a@outside.example"}));

  (void)view().navigate(FakeWebView::action(kOrigin + "/app/other", TargetFrame::none, true));
  // An application address aimed at no frame opens no new window; the shell loads it into the
  // existing view as a request.
  loop.runUntilIdle();
  ASSERT_EQ(view().loads().size(), 1u);
  EXPECT_EQ(view().loads()[0].kind, FakeWebView::LoadKind::request);
  EXPECT_EQ(view().loads()[0].text, kOrigin + "/app/other");
  // A decision without a policy would mean a navigation that was never answered.
  for (const auto& decision : view().decisions()) EXPECT_TRUE(decision.policy.has_value());
}

}  // namespace
}  // namespace harmonova::testing
