// The web view over a real WebKitGTK view, its web process extension and the
// test web application, served by the HTTPS test service under the service
// host through the test proxy. Each test runs under its own X server and bus.
#include "platform/linux/webkit/webkit_gtk_web_view.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>

#include "base/ascii.h"
#include "testing/linux/web_view_fixture.h"
#include "shell/bridge_message.h"
#include "shell/navigation_policy.h"

namespace harmonova {
namespace {

using namespace webkit_test;
using testing::TestReply;
using testing::TestRequest;

class WebKitGtkWebViewTest : public WebViewFixture {};

TEST_F(WebKitGtkWebViewTest, OwnLoadReportsItsIdInOrderAndTheBridgeNamesEachFrame) {
  const NavigationId id = loadApp();
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{event("start", id), event("commit", id), event("finish", id)}));
  const NavigationAction* action = recorder_.actionFor(kApp);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->targetFrame, TargetFrame::main);
  EXPECT_FALSE(action->linkActivated);
  EXPECT_EQ(view_->currentURL(), kApp);

  // The frames of other origins post too (the page's embedded player, and one
  // on another port of the service host); their messages say so.
  const std::string otherPort = "https://" + kHost + ":4443/player/frame.html";
  view_->evaluateJavaScript("document.body.appendChild(Object.assign(document.createElement('iframe'), {src: '" +
                            otherPort + "'}))");
  auto fromSubFrames = [&] {
    std::vector<ScriptMessage> found;
    for (const ScriptMessage& m : recorder_.messages)
      if (!m.frame.isMainFrame) found.push_back(m);
    return found;
  };
  ASSERT_TRUE(runUntil([&] { return fromSubFrames().size() == 2; }));
  for (const ScriptMessage& m : recorder_.messages) {
    if (!m.frame.isMainFrame) continue;
    EXPECT_EQ(m.frame.origin.scheme, "https");
    EXPECT_EQ(m.frame.origin.host, kHost);
    EXPECT_EQ(m.frame.origin.port, 0);
    EXPECT_EQ(m.frame.requestUrl, kApp);
  }
  std::vector<ScriptMessage> framed = fromSubFrames();
  std::sort(framed.begin(), framed.end(), [](const ScriptMessage& a, const ScriptMessage& b) {
    return a.frame.origin.port < b.frame.origin.port;
  });
  EXPECT_EQ(framed[0].body, R"({"action":"play","id":"frame","title":"From the frame","audioUrl":"https://)" + kHost +
                                R"(/music/audio/9/0123456789abcdef01234567.mp3"})");
  EXPECT_EQ(framed[0].frame.origin.host, testing::TestWebApp::kFrameHost);
  EXPECT_EQ(framed[0].frame.origin.port, 0);
  EXPECT_EQ(framed[0].frame.requestUrl, testing::TestWebApp::frameUrl());
  EXPECT_EQ(framed[1].frame.origin.host, kHost);
  EXPECT_EQ(framed[1].frame.origin.port, 4443);
  EXPECT_EQ(framed[1].frame.requestUrl, otherPort);
  for (const std::string& url : {testing::TestWebApp::frameUrl(), otherPort}) {
    const NavigationAction* frame = recorder_.actionFor(url);
    ASSERT_NE(frame, nullptr) << url;
    EXPECT_EQ(frame->targetFrame, TargetFrame::sub) << url;
    EXPECT_FALSE(frame->linkActivated) << url;
  }

  // The page and the frame report to their services too.
  EXPECT_TRUE(runUntil([&] { return !app_.pageReports().empty() && !app_.frameReports().empty(); }));
  EXPECT_EQ(parseJson(app_.pageReports().front(), 8)->value("what", ""), "loaded");

  // An own load keeps its id however its URL is written.
  recorder_.events.clear();
  const NavigationId written = view_->load("https://" + asciiUppercased(kHost) + ":443/app/other.html");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", written)); }));
  EXPECT_EQ(recorder_.events.front(), event("start", written));
  EXPECT_EQ(recorder_.actionFor("https://" + kHost + "/app/other.html")->targetFrame, TargetFrame::main);
  const NavigationId back = view_->load(kApp);
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", back)) && recorder_.reports("loaded").size() == 2; }));

  // A value without a JSON form still arrives, without a body; page events
  // reach the page's listeners.
  view_->evaluateJavaScript("harmonovaTest.post(undefined);"
                            "window.dispatchEvent(new CustomEvent('harmonova:playback',{detail:{\"state\":\"paused\"}}));");
  ASSERT_TRUE(runUntil([&] { return !recorder_.reports("event").empty(); }));
  EXPECT_EQ(recorder_.reports("event")[0]["detail"], parseJson(R"({"state":"paused"})", 4));
  bool bodiless = false;
  for (const ScriptMessage& m : recorder_.messages) bodiless = bodiless || !m.body;
  EXPECT_TRUE(bodiless);
}

TEST_F(WebKitGtkWebViewTest, PolicyKnowsTheTargetFrameOfLinksAndNewWindows) {
  loadApp();
  recorder_.policy = [](const NavigationAction& a) {
    return a.url && a.url->find("outside.example") != std::string::npos ? PolicyDecision::cancel
                                                                          : PolicyDecision::allow;
  };
  recorder_.actions.clear();
  // A person clicks the page's outside link, the frame's and the link to a
  // new window, each once its predecessor's action has come.
  for (const char* id : {"outside", "frame", "newWindow"}) {
    const std::size_t before = recorder_.actions.size();
    clickAsAPerson(*view_, gtkView().widget(), app_, id);
    ASSERT_TRUE(runUntil([&] { return recorder_.actions.size() > before; })) << id;
  }
  view_->evaluateJavaScript("harmonovaTest.openWindow('/app/other.html?opened')");
  view_->evaluateJavaScript("location.href = 'https://outside.example/script'");
  ASSERT_TRUE(runUntil([&] { return recorder_.actions.size() >= 5; }));
  runFor(0.3);

  struct Case {
    std::string url;
    TargetFrame target;
    bool link;
  };
  const Case cases[] = {
      {"https://outside.example/page", TargetFrame::main, true},
      {"https://outside.example/from-frame", TargetFrame::sub, true},
      {"https://" + kHost + "/app/other.html", TargetFrame::none, true},
      {"https://" + kHost + "/app/other.html?opened", TargetFrame::none, false},
      // A script's navigation is first decided as a sub-frame's (see below).
      {"https://outside.example/script", TargetFrame::sub, false},
  };
  for (const Case& c : cases) {
    const NavigationAction* a = recorder_.actionFor(c.url);
    ASSERT_NE(a, nullptr) << c.url;
    EXPECT_EQ(a->targetFrame, c.target) << c.url;
    EXPECT_EQ(a->linkActivated, c.link) << c.url;
  }
  EXPECT_EQ(recorder_.actions.size(), std::size(cases));
  // Nothing left the page: the view still shows the application.
  EXPECT_EQ(view_->currentURL(), kApp);

  // The request of a new-window action loads in the view itself.
  const NavigationId id = view_->load(*recorder_.actionFor("https://" + kHost + "/app/other.html")->request);
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", id)); }));
  EXPECT_EQ(view_->currentURL(), "https://" + kHost + "/app/other.html");
}

// A script's click on a link is no person's activation, whatever the frame:
// neither a click() nor a dispatched click event, in the page or in the frame,
// nor a frame's links to the top frame and to itself, which WebKit reports as
// link clicks all the same.
TEST_F(WebKitGtkWebViewTest, AScriptsClickOnALinkIsNoActivation) {
  loadApp();
  // The attacking frame's own URL names the outside page in its query.
  recorder_.policy = [](const NavigationAction& a) {
    return a.url && a.url->starts_with("https://outside.example/") ? PolicyDecision::cancel : PolicyDecision::allow;
  };
  auto actionsFor = [&](const std::string& url) {
    std::vector<const NavigationAction*> found;
    for (const NavigationAction& a : recorder_.actions)
      if (a.url == url) found.push_back(&a);
    return found;
  };
  const std::string page = "https://outside.example/page";
  const std::string fromFrame = "https://outside.example/from-frame";
  const std::string attack = "https://outside.example/attack";
  view_->evaluateJavaScript("harmonovaTest.attackFromFrame('" + attack + "')");
  ASSERT_TRUE(runUntil([&] {
    for (const std::string& report : app_.frameReports())
      if (report.find("attacked") != std::string::npos) return !actionsFor(attack).empty();
    return false;
  }));
  view_->evaluateJavaScript("harmonovaTest.click('outside')");
  view_->evaluateJavaScript("harmonovaTest.dispatchClick('outside')");
  view_->evaluateJavaScript("harmonovaTest.clickInFrame()");
  ASSERT_TRUE(runUntil([&] { return actionsFor(page).size() == 2 && !actionsFor(fromFrame).empty(); }));
  for (const std::string& url : {page, fromFrame, attack}) {
    for (const NavigationAction* a : actionsFor(url)) {
      EXPECT_FALSE(a->linkActivated) << url;
      EXPECT_EQ(a->targetFrame, TargetFrame::sub) << url;
    }
  }
  EXPECT_EQ(view_->currentURL(), kApp);
}

// A script's navigation is decided as a sub-frame's first; once its response
// shows it loads the main frame, it is decided again for the main frame.
TEST_F(WebKitGtkWebViewTest, AScriptNavigationOfTheMainFrameIsDecidedAgainForTheMainFrame) {
  loadApp();
  service_.on("/app/elsewhere", TestReply::bytes("<p>elsewhere</p>", "text/html"));
  const std::string elsewhere = "https://" + kHost + "/app/elsewhere";
  const std::string other = "https://" + kHost + "/app/other.html";
  recorder_.policy = [&](const NavigationAction& a) {
    return a.targetFrame == TargetFrame::main && a.url == elsewhere ? PolicyDecision::cancel : PolicyDecision::allow;
  };
  auto targets = [&](const std::string& url) {
    std::vector<TargetFrame> found;
    for (const NavigationAction& a : recorder_.actions)
      if (a.url == url) found.push_back(a.targetFrame);
    return found;
  };

  // Refused for the main frame: it never shows there.
  recorder_.events.clear();
  view_->evaluateJavaScript("location.href = '/app/elsewhere'");
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() >= 2; }));
  EXPECT_TRUE(recorder_.events[0].starts_with("start ")) << recorder_.events[0];
  EXPECT_TRUE(recorder_.events[1].starts_with("fail-provisional ") && recorder_.events[1].ends_with(" failed"))
      << recorder_.events[1];
  EXPECT_EQ(targets(elsewhere), (std::vector<TargetFrame>{TargetFrame::sub, TargetFrame::main}));
  EXPECT_EQ(view_->currentURL(), kApp);

  // Allowed for the main frame too: it loads.
  recorder_.events.clear();
  view_->evaluateJavaScript("location.href = '/app/other.html'");
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() >= 3; }));
  EXPECT_TRUE(recorder_.events[2].starts_with("finish ")) << recorder_.events[2];
  EXPECT_EQ(targets(other), (std::vector<TargetFrame>{TargetFrame::sub, TargetFrame::main}));
  EXPECT_EQ(view_->currentURL(), other);
}

TEST_F(WebKitGtkWebViewTest, CancelledFailedRefusedAndBlankLoads) {
  TestReply stall = TestReply::bytes("<p>late</p>", "text/html");
  stall.delay = std::chrono::seconds(30);
  service_.on("/stall", stall);
  // Stopped while provisional: cancelled.
  const NavigationId stopped = view_->load("https://" + kHost + "/stall");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("start", stopped)); }));
  view_->stopLoading();
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 2; }));
  EXPECT_EQ(recorder_.events[1], event("fail-provisional", stopped) + " cancelled");

  // Replaced by a newer load: the older ends, as cancelled, before the newer starts.
  recorder_.events.clear();
  const NavigationId replaced = view_->load("https://" + kHost + "/stall");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("start", replaced)); }));
  EXPECT_EQ(view_->currentURL(), std::nullopt);  // nothing committed yet
  const NavigationId app = view_->load(kApp);
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", app)); }));
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{event("start", replaced), event("fail-provisional", replaced) + " cancelled",
                                      event("start", app), event("commit", app), event("finish", app)}));

  // A host nobody serves (the proxy refuses it): failed. The committed page
  // stays the current URL throughout.
  recorder_.events.clear();
  const NavigationId unknown = view_->load("https://nobody.example/");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("start", unknown)); }));
  EXPECT_EQ(view_->currentURL(), kApp);
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 2; }));
  EXPECT_EQ(recorder_.events[1], event("fail-provisional", unknown) + " failed");
  EXPECT_EQ(view_->currentURL(), kApp);

  // What the view cannot show is no page: failed, and nothing is saved.
  service_.on("/file.bin", TestReply::bytes(std::string(4096, 'x'), "application/octet-stream"));
  recorder_.events.clear();
  const NavigationId binary = view_->load("https://" + kHost + "/file.bin");
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() == 2; }));
  EXPECT_EQ(recorder_.events[1], event("fail-provisional", binary) + " failed");
  EXPECT_EQ(view_->currentURL(), kApp);

  // A same-document navigation changes the current URL without a load.
  view_->evaluateJavaScript("history.pushState(null, '', '/app/pushed')");
  EXPECT_TRUE(runUntil([&] { return view_->currentURL() == "https://" + kHost + "/app/pushed"; }));

  // Refused by the policy: nothing follows, and the next load keeps its own id.
  recorder_.events.clear();
  recorder_.policy = [](const NavigationAction& a) {
    return a.url == "https://" + kHost + "/app/other.html" ? PolicyDecision::cancel : PolicyDecision::allow;
  };
  view_->load("https://" + kHost + "/app/other.html");
  const NavigationId blank = view_->loadHTML("<!doctype html><title>Harmonova</title>");
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", blank)); }));
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{event("start", blank), event("commit", blank),
                                                        event("finish", blank)}));
  EXPECT_EQ(view_->currentURL(), "about:blank");
  EXPECT_NE(recorder_.actionFor("about:blank"), nullptr);
}

TEST_F(WebKitGtkWebViewTest, TheEndOfTheWebProcessIsReportedAndALaterLoadWorks) {
  loadApp();
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(gtkView().widget()));
  ASSERT_TRUE(runUntil([&] { return recorder_.has("terminated"); }));
  recorder_.events.clear();
  const NavigationId again = view_->load(kApp);
  ASSERT_TRUE(runUntil([&] { return recorder_.has(event("finish", again)); }));
  EXPECT_EQ(recorder_.events.front(), event("start", again));
}

TEST_F(WebKitGtkWebViewTest, MediaIsPausedAndSuspendedWithOneCompletionEach) {
  // With no page at all the completions still come, once each.
  int early = 0;
  view_->pauseAllMediaPlayback([&] { ++early; });
  view_->setAllMediaPlaybackSuspended(false, [&] { ++early; });
  ASSERT_TRUE(runUntil([&] { return early == 2; }));

  loadApp();
  // Asks the page whether its tone plays, until it answers `playing` (media
  // may take a moment to start) or the time is up.
  auto plays = [&](bool playing) {
    return runUntil([&] {
      const std::size_t before = recorder_.reports("media").size();
      view_->evaluateJavaScript("harmonovaTest.mediaState()");
      if (!runUntil([&] { return recorder_.reports("media").size() > before; }, 5)) return false;
      return recorder_.reports("media").back().value("paused", true) == !playing;
    });
  };
  view_->evaluateJavaScript("harmonovaTest.play()");
  ASSERT_TRUE(plays(true));

  int paused = 0;
  view_->pauseAllMediaPlayback([&] { ++paused; });
  ASSERT_TRUE(runUntil([&] { return paused == 1; }));
  EXPECT_TRUE(plays(false));

  // Suspended, the page cannot start it again.
  int suspended = 0;
  view_->setAllMediaPlaybackSuspended(true, [&] { ++suspended; });
  ASSERT_TRUE(runUntil([&] { return suspended == 1; }));
  view_->evaluateJavaScript("harmonovaTest.play()");
  runFor(0.3);
  EXPECT_TRUE(plays(false));

  int resumed = 0;
  view_->setAllMediaPlaybackSuspended(false, [&] { ++resumed; });
  ASSERT_TRUE(runUntil([&] { return resumed == 1; }));
  view_->evaluateJavaScript("harmonovaTest.play()");
  EXPECT_TRUE(plays(true));
  runFor(0.2);
  EXPECT_EQ(early + paused + suspended + resumed, 5);

  // A completion still owed when the view goes away comes all the same.
  int owed = 0;
  view_->pauseAllMediaPlayback([&] { ++owed; });
  view_.reset();
  ASSERT_TRUE(runUntil([&] { return owed == 1; }));
  runFor(0.1);
  EXPECT_EQ(owed, 1);
}

TEST_F(WebKitGtkWebViewTest, SnapshotOfTheLoadedApplication) {
  loadApp();
  runFor(0.3);  // the frame and the first paint
  const std::filesystem::path png = std::filesystem::path(HARMONOVA_TEST_OUTPUT_DIR) / "web-view-test-app.png";
  std::filesystem::create_directories(png.parent_path());
  std::filesystem::remove(png);
  std::optional<bool> saved;
  gtkView().saveSnapshot(png, [&](bool ok) { saved = ok; });
  ASSERT_TRUE(runUntil([&] { return saved.has_value(); }));
  EXPECT_TRUE(*saved);
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

// The shell's own rules on real navigations: what the view reports of each
// frame gives them the outcomes they are written for.
TEST_F(WebKitGtkWebViewTest, TheShellsRulesGetTheFramesTheyNeed) {
  std::vector<std::string> opened;
  int logins = 0;
  recorder_.policy = [&](const NavigationAction& action) {
    switch (NavigationPolicy::decide(action, false)) {
      case NavigationPolicy::Outcome::allow:
        return PolicyDecision::allow;
      case NavigationPolicy::Outcome::cancel:
        break;
      case NavigationPolicy::Outcome::startLogin:
        ++logins;
        break;
      case NavigationPolicy::Outcome::loadInPlace:
        view_->load(*action.request);
        break;
      case NavigationPolicy::Outcome::openExternally:
        opened.push_back(*action.url);
        break;
    }
    return PolicyDecision::cancel;
  };
  loadApp();
  // The embedded player loads and posts, and the bridge does not hear it; a
  // frame of the service host's other port does not even load.
  view_->evaluateJavaScript("document.body.appendChild(Object.assign(document.createElement('iframe'), "
                            "{src: 'https://" + kHost + ":4443/player/frame.html'}))");
  ASSERT_TRUE(runUntil([&] {
    for (const ScriptMessage& m : recorder_.messages)
      if (m.frame.requestUrl == testing::TestWebApp::frameUrl()) return true;
    return false;
  }));
  for (const ScriptMessage& m : recorder_.messages) {
    EXPECT_EQ(BridgeMessage::trustedFrame(m.frame), m.frame.requestUrl == kApp) << *m.frame.requestUrl;
    EXPECT_NE(m.frame.requestUrl, "https://" + kHost + ":4443/player/frame.html");
  }

  clickAsAPerson(*view_, gtkView().widget(), app_, "outside");
  ASSERT_TRUE(runUntil([&] { return !opened.empty(); }));
  clickAsAPerson(*view_, gtkView().widget(), app_, "frame");
  ASSERT_TRUE(runUntil([&] { return recorder_.actionFor("https://outside.example/from-frame") != nullptr; }));
  // A script's click on the login link starts the login all the same.
  view_->evaluateJavaScript("harmonovaTest.click('login')");
  ASSERT_TRUE(runUntil([&] { return logins == 1; }));
  // A service page asked for in a new window opens in place.
  recorder_.events.clear();
  view_->evaluateJavaScript("harmonovaTest.click('newWindow')");
  ASSERT_TRUE(runUntil([&] {
    return view_->currentURL() == "https://" + kHost + "/app/other.html" && !recorder_.events.empty() &&
           recorder_.events.back().starts_with("finish");
  }));
  // A script sends the main frame to the embedded player's host: refused once
  // its response shows the main frame, so it never shows there.
  recorder_.events.clear();
  view_->evaluateJavaScript("location.href = '" + testing::TestWebApp::frameUrl() + "'");
  ASSERT_TRUE(runUntil([&] { return recorder_.events.size() >= 2; }));
  EXPECT_TRUE(recorder_.events[1].starts_with("fail-provisional")) << recorder_.events[1];
  EXPECT_EQ(view_->currentURL(), "https://" + kHost + "/app/other.html");
  // Only the main frame's outside link went to the browser; the frame's did not.
  EXPECT_EQ(opened, std::vector<std::string>{"https://outside.example/page"});
  EXPECT_EQ(logins, 1);
}

// A MainLoop over another that knows whether the function it runs now was
// posted through it.
class WatchedLoop final : public MainLoop {
 public:
  explicit WatchedLoop(MainLoop& inner) : inner_(inner) {}
  void post(std::function<void()> fn) override {
    inner_.post([this, fn = std::move(fn)] {
      running_ = true;
      fn();
      running_ = false;
    });
  }
  [[nodiscard]] TimerHandle schedule(Duration delay, std::function<void()> fn) override {
    return inner_.schedule(delay, std::move(fn));
  }
  [[nodiscard]] Duration uptime() const override { return inner_.uptime(); }
  [[nodiscard]] bool running() const { return running_; }

 private:
  MainLoop& inner_;
  bool running_ = false;
};

// Counts the view's callbacks, and those that did not come through `loop`.
struct LoopWatcher final : WebViewDelegate {
  explicit LoopWatcher(const WatchedLoop& l) : loop(l) {}
  void note() {
    ++calls;
    if (!loop.running()) ++outside;
  }
  void decidePolicy(const NavigationAction&, std::function<void(PolicyDecision)> decide) override {
    note();
    decide(PolicyDecision::allow);
  }
  void didStartProvisionalNavigation(NavigationId) override { note(); }
  void didCommitNavigation(NavigationId) override { note(); }
  void didFinishNavigation(NavigationId) override {
    note();
    finished = true;
  }
  void didFailProvisionalNavigation(NavigationId, NavigationFailure) override { note(); }
  void didFailNavigation(NavigationId, NavigationFailure) override { note(); }
  void webContentProcessDidTerminate() override { note(); }
  void didReceiveScriptMessage(const ScriptMessage&) override { note(); }

  const WatchedLoop& loop;
  int calls = 0;
  int outside = 0;
  bool finished = false;
};

// Every callback and completion of the view and its cookie store is posted
// through the MainLoop it was made with, so it keeps its order with
// everything else posted there.
TEST_F(WebKitGtkWebViewTest, EveryCallbackAndCompletionComesThroughTheViewsLoop) {
  WatchedLoop loop(mainLoop_);
  LoopWatcher watcher(loop);
  WebKitGtkWebViewFactory factory(loop, viewOptions(app_, directory_.path() / "watched"));
  std::unique_ptr<WebView> view = factory.create({.persistentDataStore = false,
                                                   .mediaPlaysWithoutUserGesture = false,
                                                   .scriptMessageHandler = "harmonova",
                                                   .background = {},
                                                   .backForwardGestures = false},
                                                  watcher);
  view->load(kApp);
  ASSERT_TRUE(runUntil([&] { return watcher.finished; }));
  int completions = 0;
  auto completion = [&] {
    watcher.note();
    ++completions;
  };
  view->pauseAllMediaPlayback(completion);
  view->cookieStore()->allCookies([&](std::vector<HttpCookie>) { completion(); });
  static_cast<WebKitGtkWebView&>(*view).saveSnapshot(
      std::filesystem::path(HARMONOVA_TEST_OUTPUT_DIR) / "web-view-watched.png", [&](bool) { completion(); });
  ASSERT_TRUE(runUntil([&] { return completions == 3; }));
  EXPECT_GT(watcher.calls, 6);  // a decision, a start, a commit, a finish, the page's messages and three completions
  EXPECT_EQ(watcher.outside, 0);
}

// The view's cookie store: what the login writes is what the page's requests
// carry; a delete takes the stored cookie only with the value it was asked
// with, and says whether it did.
TEST_F(WebKitGtkWebViewTest, CookieStoreWritesReadsAndDeletesTheViewsCookies) {
  std::shared_ptr<CookieStore> store = view_->cookieStore();
  const std::int64_t inAnHour = static_cast<std::int64_t>(g_get_real_time() / 1000) + 3'600'000;
  const HttpCookie session{.name = "__Host-hn_session", .value = "token-1", .domain = kHost, .path = "/",
                           .secure = true, .httpOnly = true, .sameSite = HttpCookie::SameSite::lax,
                           .expires = inAnHour};
  int done = 0;
  store->setCookie(session, [&] { ++done; });
  // Taken in call order: this read sees the set before its completion ran.
  std::vector<HttpCookie> cookies = allCookies(*store);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(cookies.size(), 1u);
  HttpCookie expected = session;
  expected.expires = inAnHour / 1000 * 1000;  // whole seconds, as the store keeps them
  EXPECT_EQ(cookies[0], expected);

  loadApp();
  const std::vector<TestRequest> requests = service_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().header("Cookie"), "__Host-hn_session=token-1");

  // Another value, same name, domain and path: the stored one stays.
  HttpCookie other = session;
  other.value = "something-else";
  std::vector<bool> removed;
  store->deleteCookie(other, [&](bool r) { removed.push_back(r); });
  EXPECT_EQ(allCookies(*store), std::vector<HttpCookie>{expected});
  store->deleteCookie(session, [&](bool r) { removed.push_back(r); });
  EXPECT_TRUE(allCookies(*store).empty());
  EXPECT_EQ(removed, (std::vector<bool>{false, true}));

  // An expired cookie only takes the one it replaces away.
  store->setCookie(session, [&] { ++done; });
  HttpCookie expired = session;
  expired.expires = 1000;
  store->setCookie(expired, [&] { ++done; });
  EXPECT_TRUE(allCookies(*store).empty());
  EXPECT_EQ(done, 3);

  // Completions still owed when the store goes away come all the same.
  store->setCookie(session, [&] { ++done; });
  bool listed = false;
  store->allCookies([&](std::vector<HttpCookie>) { listed = true; });
  view_.reset();
  store.reset();
  ASSERT_TRUE(runUntil([&] { return done == 4 && listed; }));
}

}  // namespace
}  // namespace harmonova
