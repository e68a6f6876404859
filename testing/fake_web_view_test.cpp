// The protocol of FakeWebView and of the shell's other fakes.
#include "testing/fake_web_view.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/manual_loop.h"
#include "testing/fake_cookie_store.h"
#include "testing/fake_wall_clock.h"
#include "testing/fake_document_picker.h"
#include "testing/fake_file_share.h"
#include "testing/fake_sheet_presenter.h"

namespace harmonova::testing {
namespace {

// Writes every callback as one line and answers each policy question with
// `answer`.
class Recorder final : public WebViewDelegate {
 public:
  PolicyDecision answer = PolicyDecision::allow;
  std::vector<std::string> log;

  // The answer is given inside the call, so changing `answer` affects only questions that have not
  // been asked yet.
  void decidePolicy(const NavigationAction& action, std::function<void(PolicyDecision)> decide) override {
    log.push_back("policy " + action.url.value_or("-"));
    decide(answer);
  }
  void didStartProvisionalNavigation(NavigationId id) override { add("start", id); }
  void didCommitNavigation(NavigationId id) override { add("commit", id); }
  void didFinishNavigation(NavigationId id) override { add("finish", id); }
  // The suffix "-provisional" tells a load that ended before its commit from one that ended after
  // it, and "cancelled" is kept apart from every other failure.
  void didFailProvisionalNavigation(NavigationId id, NavigationFailure f) override {
    add(f == NavigationFailure::cancelled ? "cancelled-provisional" : "failed-provisional", id);
  }
  void didFailNavigation(NavigationId id, NavigationFailure f) override {
    add(f == NavigationFailure::cancelled ? "cancelled" : "failed", id);
  }
  void webContentProcessDidTerminate() override { log.push_back("terminated"); }
  void didReceiveScriptMessage(const ScriptMessage& m) override {
    log.push_back("message " + m.body.value_or("-") + (m.frame.isMainFrame ? " main " : " sub ") +
                  m.frame.origin.host);
  }

 private:
  void add(const char* what, NavigationId id) { log.push_back(std::string(what) + " " + std::to_string(id.value)); }
};

using Log = std::vector<std::string>;

// The clock is static, so it outlives every store that was built with it.
std::shared_ptr<CookieStore> cookies(MainLoop& loop) {
  static const FakeWallClock clock;
  return std::make_shared<FakeCookieStore>(loop, clock);
}

// Checks that calls on the view only queue work: the delegate hears nothing, and the view's own
// state stays as it was, until the loop runs.
TEST(FakeWebView, NavigationStepsArriveLaterAndInOrder) {
  ManualLoop loop;
  Recorder delegate;
  FakeWebView view(loop, {}, delegate, cookies(loop));
  const NavigationId first = view.load("https://a.example/app/");
  EXPECT_TRUE(delegate.log.empty());
  loop.runUntilIdle();
  EXPECT_EQ(delegate.log, (Log{"policy https://a.example/app/", "start 1"}));
  // complete() is queued like the load, so the URL is still empty right after it and appears only
  // after the next run of the loop.
  view.complete(first);
  EXPECT_FALSE(view.currentURL());
  loop.runUntilIdle();
  EXPECT_EQ(view.currentURL(), "https://a.example/app/");

  // A newer load makes the one in flight give way before it starts.
  delegate.log.clear();
  const NavigationId second = view.load("https://a.example/two");
  loop.runUntilIdle();
  view.commit(second);
  // Load 2 has committed by the time this one is allowed, so it ends as "cancelled 2", after the
  // new policy question and before "start 3".
  const NavigationId blank = view.loadHTML("<p>");
  loop.runUntilIdle();
  EXPECT_EQ(delegate.log, (Log{"policy https://a.example/two", "start 2", "commit 2", "policy about:blank",
                               "cancelled 2", "start 3"}));
  delegate.log.clear();
  view.stopLoading();
  loop.runUntilIdle();
  // The blank page had started but not committed, so stopping it reports the provisional form.
  EXPECT_EQ(delegate.log, (Log{"cancelled-provisional " + std::to_string(blank.value)}));

  // Finishing a load that never committed is misuse by the test, which the fake reports as a test
  // failure; the macro passes only if that failure occurs.
  EXPECT_NONFATAL_FAILURE(view.finish(blank), "not committed");
}

TEST(FakeWebView, ACancelledActionEndsThereAndSubframesReportNoLifecycle) {
  ManualLoop loop;
  Recorder delegate;
  delegate.answer = PolicyDecision::cancel;
  FakeWebView view(loop, {}, delegate, cookies(loop));
  (void)view.load("https://a.example/app/");
  // The question is asked while the loop runs, so this must come before `answer` changes, or the
  // first load would be allowed too.
  loop.runUntilIdle();
  delegate.answer = PolicyDecision::allow;
  (void)view.navigate(FakeWebView::action("https://b.example/", TargetFrame::sub));
  // With this set, the main frame navigation commits and finishes without a call to complete().
  view.setAutoComplete(true);
  (void)view.navigate(FakeWebView::action("https://a.example/page", TargetFrame::main, true));
  loop.runUntilIdle();
  // The cancelled load and the subframe navigation each use up an id, so the first one to start is
  // number 3. The subframe shows its policy question and nothing else.
  EXPECT_EQ(delegate.log, (Log{"policy https://a.example/app/", "policy https://b.example/",
                               "policy https://a.example/page", "start 3", "commit 3", "finish 3"}));
  // An assertion that ends the test, because the lines below index into the list.
  ASSERT_EQ(view.decisions().size(), 3u);
  EXPECT_EQ(view.decisions()[0].policy, PolicyDecision::cancel);
  EXPECT_TRUE(view.decisions()[2].action.linkActivated);
}

TEST(FakeWebView, MessagesMediaAndProcessEndArePostedAndNothingArrivesOnceTheViewIsGone) {
  ManualLoop loop;
  Recorder delegate;
  // Held by pointer so that the test can destroy the view while work is still queued; the loop and
  // the delegate outlive it.
  auto view = std::make_unique<FakeWebView>(loop, WebViewConfiguration{}, delegate, cookies(loop));
  view->postScriptMessage(R"({"action":"pause"})", FakeWebView::frame("https://a.example:443/app/", false));
  view->holdMediaCompletions(true);
  int done = 0;
  view->pauseAllMediaPlayback([&] { ++done; });
  loop.runUntilIdle();
  EXPECT_EQ(delegate.log, (Log{R"(message {"action":"pause"} sub a.example)"}));
  // The completion is held back, so running the loop does not deliver it.
  EXPECT_EQ(done, 0);
  // Both calls queue a callback and the view is destroyed before the loop runs, so neither may
  // arrive: `done` stays 0 and the log keeps its single message.
  view->releaseMediaCompletions();
  view->terminateWebContentProcess();
  view.reset();
  loop.runUntilIdle();
  EXPECT_EQ(done, 0);
  EXPECT_EQ(delegate.log.size(), 1u);
}

TEST(FakeSheets, PickerAndShareCompleteLaterAndRefuseMisuse) {
  ManualLoop loop;
  FakeSheetPresenter sheets;
  FakeDocumentPicker picker(loop, sheets);
  std::vector<DocumentPicker::Picked> picked;
  picker.presentAudioPicker([&](DocumentPicker::Picked p) {
    // The picker already counts as closed when its completion runs.
    EXPECT_FALSE(picker.shown());
    picked.push_back(std::move(p));
  });
  // The refused second call leaves the first request in place, which still receives the files
  // picked below.
  EXPECT_NONFATAL_FAILURE(picker.presentAudioPicker([](DocumentPicker::Picked) {}), "another is shown");
  picker.pick({"/music/a.mp3", "/music/b.mp3"});
  EXPECT_TRUE(picked.empty());
  loop.runUntilIdle();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], (std::vector<std::filesystem::path>{"/music/a.mp3", "/music/b.mp3"}));

  FakeFileShare share(loop, sheets);
  // A sheet that is still in transition blocks a new one, so share.present() must report misuse.
  sheets.set(SheetPresenter::Window::ofWebView, SheetPresenter::State::transitioning);
  EXPECT_NONFATAL_FAILURE(share.present("/tmp/x", [](ShareOutcome) {}), "not ready");
}

}  // namespace
}  // namespace harmonova::testing
