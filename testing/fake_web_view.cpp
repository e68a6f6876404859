#include "testing/fake_web_view.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/url.h"

namespace harmonova::testing {

FakeWebView::FakeWebView(MainLoop& loop, WebViewConfiguration configuration, WebViewDelegate& delegate,
                         std::shared_ptr<CookieStore> cookies)
    : loop_(loop), configuration_(std::move(configuration)), delegate_(delegate), cookies_(std::move(cookies)) {
  // This records a failure without stopping construction, so cookieStore() would then return null.
  if (!cookies_) ADD_FAILURE() << "a web view needs a cookie store";
}

FakeWebView::~FakeWebView() {
  alive_.invalidate();
  if (*undecided_ > 0) ADD_FAILURE() << "a navigation action was never decided";
}

void FakeWebView::post(std::function<void()> fn) {
  loop_.post([alive = alive_.handle(), fn = std::move(fn)] {
    if (alive) fn();
  });
}

// An absent URL stays absent in the action, but its request carries an empty string.
NavigationAction FakeWebView::action(std::optional<std::string> url, TargetFrame target, bool linkActivated) {
  auto request = std::make_shared<FakeWebRequest>(url.value_or(""));
  return NavigationAction{std::move(url), target, linkActivated, std::move(request)};
}

// The load is recorded before its policy decision, so a test can read the id from loads() without
// running the loop. A refused load keeps its id but never enters navigations_, and stepping it
// fails the test.
NavigationId FakeWebView::startLoad(LoadKind kind, std::string text, std::string url) {
  const NavigationId id{nextId_++};
  loads_.push_back({kind, std::move(text), id});
  decide(action(std::move(url)), id);
  return id;
}

NavigationId FakeWebView::load(const std::string& url) { return startLoad(LoadKind::url, url, url); }

NavigationId FakeWebView::load(const WebRequest& request) {
  const auto* fake = dynamic_cast<const FakeWebRequest*>(&request);
  if (fake == nullptr) {
    ADD_FAILURE() << "load(request) with a request this view never reported";
    // The caller still gets a fresh id, but no load is recorded and no decision is asked for.
    return NavigationId{nextId_++};
  }
  return startLoad(LoadKind::request, fake->url, fake->url);
}

// The record keeps the HTML text, while the policy decision and the committed URL use about:blank.
NavigationId FakeWebView::loadHTML(const std::string& html) { return startLoad(LoadKind::html, html, "about:blank"); }

NavigationId FakeWebView::navigate(NavigationAction action) {
  const NavigationId id{nextId_++};
  // Read before the action is moved from on the next line.
  const bool mainFrame = action.targetFrame == TargetFrame::main;
  decide(std::move(action), mainFrame ? std::optional(id) : std::nullopt);
  return id;
}

void FakeWebView::decide(NavigationAction action, std::optional<NavigationId> mainFrameId) {
  post([this, action = std::move(action), mainFrameId] {
    auto decision = std::make_shared<Decision>(Decision{action, std::nullopt});
    decisions_.push_back(decision);
    ++*undecided_;
    std::function<void(PolicyDecision)> answer = [this, alive = alive_.handle(),
                                                    undecided = undecided_, decision,
                                                    mainFrameId](PolicyDecision policy) {
      if (decision->policy) {
        ADD_FAILURE() << "a navigation action was decided twice";
        return;
      }
      decision->policy = policy;
      --*undecided;
      if (!alive) return;
      if (policy == PolicyDecision::allow && mainFrameId) {
        navigations_[mainFrameId->value] = Navigation{decision->action.url.value_or(""), Stage::provisional};
        begin(*mainFrameId);
      }
    };
    delegate_.decidePolicy(decision->action, std::move(answer));
  });
}

// Returns copies, so a snapshot taken before an answer keeps its empty policy.
std::vector<FakeWebView::Decision> FakeWebView::decisions() const {
  std::vector<Decision> out;
  for (const auto& decision : decisions_) out.push_back(*decision);
  return out;
}

void FakeWebView::begin(NavigationId id) {
  // The navigation in flight gives way first, as a new load makes it do.
  for (auto& [key, navigation] : navigations_) {
    // Ending every other open navigation here keeps at most one in flight. If 1 has committed when
    // 2 is allowed, the delegate hears that 1 failed as cancelled, then that 2 started.
    if (key == id.value || navigation.stage == Stage::ended) continue;
    const NavigationId old{key};
    // Saved before the stage is overwritten, since it selects which failure callback is posted.
    const bool provisional = navigation.stage == Stage::provisional;
    navigation.stage = Stage::ended;
    post([this, old, provisional] {
      if (provisional) {
        delegate_.didFailProvisionalNavigation(old, NavigationFailure::cancelled);
      } else {
        delegate_.didFailNavigation(old, NavigationFailure::cancelled);
      }
    });
  }
  post([this, id] { delegate_.didStartProvisionalNavigation(id); });
  // Completing straight away works because stages change immediately; the commit and finish
  // callbacks queue behind the start posted above.
  if (autoComplete_) complete(id);
}

// The returned pointer refers to a map element, so inserting other navigations does not invalidate
// it.
FakeWebView::Navigation* FakeWebView::advance(NavigationId id, const char* step, Stage from, Stage to) {
  auto found = navigations_.find(id.value);
  if (found == navigations_.end()) {
    ADD_FAILURE() << step << ": navigation " << id.value << " never started";
    return nullptr;
  }
  Navigation& navigation = found->second;
  if (navigation.stage != from) {
    ADD_FAILURE() << step << " of navigation " << id.value
                  << (from == Stage::provisional ? " that is not provisional" : " that has not committed");
    return nullptr;
  }
  navigation.stage = to;
  return &navigation;
}

void FakeWebView::commit(NavigationId id) {
  Navigation* navigation = advance(id, "commit", Stage::provisional, Stage::committed);
  if (navigation == nullptr) return;
  // The URL is copied into the task and becomes current only when that runs, just before the
  // delegate is told. Until then currentURL() returns the previous value.
  post([this, id, url = navigation->url] {
    currentURL_ = url;
    delegate_.didCommitNavigation(id);
  });
}

void FakeWebView::finish(NavigationId id) {
  if (advance(id, "finish", Stage::committed, Stage::ended) == nullptr) return;
  post([this, id] { delegate_.didFinishNavigation(id); });
}

void FakeWebView::complete(NavigationId id) {
  commit(id);
  finish(id);
}

void FakeWebView::failProvisional(NavigationId id, NavigationFailure failure) {
  if (advance(id, "failProvisional", Stage::provisional, Stage::ended) == nullptr) return;
  post([this, id, failure] { delegate_.didFailProvisionalNavigation(id, failure); });
}

void FakeWebView::fail(NavigationId id, NavigationFailure failure) {
  if (advance(id, "fail", Stage::committed, Stage::ended) == nullptr) return;
  post([this, id, failure] { delegate_.didFailNavigation(id, failure); });
}

// Judges by stage, not by delivered callbacks. A load still awaiting its policy decision has no
// entry and is not counted.
std::optional<NavigationId> FakeWebView::inFlight() const {
  for (const auto& [key, navigation] : navigations_) {
    if (navigation.stage != Stage::ended) return NavigationId{key};
  }
  return std::nullopt;
}

// The fail calls only change stages and post, so the map is not altered while it is being
// iterated.
void FakeWebView::endInFlight() {
  for (auto& [key, navigation] : navigations_) {
    if (navigation.stage == Stage::provisional) {
      failProvisional(NavigationId{key}, NavigationFailure::cancelled);
    } else if (navigation.stage == Stage::committed) {
      fail(NavigationId{key}, NavigationFailure::cancelled);
    }
  }
}

void FakeWebView::stopLoading() {
  ++stops_;
  endInFlight();
}

void FakeWebView::evaluateJavaScript(const std::string& script) { scripts_.push_back(script); }

// The hold is checked when the request is made. Turning it off later does not release completions
// already held.
void FakeWebView::completeMedia(std::function<void()> done) {
  if (holdMedia_) {
    heldMedia_.push_back(std::move(done));
  } else {
    post(std::move(done));
  }
}

void FakeWebView::setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) {
  mediaCalls_.push_back(suspended ? MediaCall::suspend : MediaCall::resume);
  completeMedia(std::move(done));
}

void FakeWebView::pauseAllMediaPlayback(std::function<void()> done) {
  mediaCalls_.push_back(MediaCall::pause);
  completeMedia(std::move(done));
}

void FakeWebView::releaseMediaCompletions() {
  std::vector<std::function<void()>> held;
  // Emptying the list first means a second release posts nothing twice. The hold setting itself is
  // left as it was.
  held.swap(heldMedia_);
  for (auto& done : held) post(std::move(done));
}

void FakeWebView::terminateWebContentProcess() {
  // Ended without a callback, so a later commit() or finish() on one of these ids fails the test.
  for (auto& entry : navigations_) entry.second.stage = Stage::ended;
  post([this] { delegate_.webContentProcessDidTerminate(); });
}

void FakeWebView::postScriptMessage(std::optional<std::string> body, ScriptFrame frame) {
  post([this, message = ScriptMessage{std::move(body), std::move(frame)}] {
    delegate_.didReceiveScriptMessage(message);
  });
}

ScriptFrame FakeWebView::frame(const std::string& url, bool isMainFrame) {
  ScriptFrame frame{isMainFrame, {}, url};
  // A URL that does not parse leaves the origin at its defaults while the frame keeps the URL
  // text. An explicit port 8080 gives 8080; no port gives 0.
  if (const std::optional<Url> parsed = Url::parse(url)) {
    frame.origin.scheme = parsed->scheme();
    frame.origin.host = parsed->host();
    frame.origin.port = static_cast<std::uint16_t>(parsed->port().value_or(0));
  }
  return frame;
}

// Clears records only. Navigations, the current URL, held completions and the id counter survive,
// and an unanswered decision still counts at destruction.
void FakeWebView::clearRecords() {
  loads_.clear();
  scripts_.clear();
  stops_ = 0;
  mediaCalls_.clear();
  decisions_.clear();
}

std::unique_ptr<WebView> FakeWebViewFactory::create(const WebViewConfiguration& configuration,
                                                    WebViewDelegate& delegate) {
  if (view_ != nullptr) ADD_FAILURE() << "a second web view was made";
  auto view = std::make_unique<FakeWebView>(loop_, configuration, delegate, cookies_);
  // Ownership goes to the caller; this plain pointer is usable only while the caller keeps the
  // view alive. A second create() replaces it after recording the failure.
  view_ = view.get();
  return view;
}

FakeWebView& FakeWebViewFactory::view() const {
  if (view_ == nullptr) {
    ADD_FAILURE() << "no web view was made";
    // A recorded failure does not stop the test, and there is no object to return a reference to.
    std::abort();
  }
  return *view_;
}

}  // namespace harmonova::testing
