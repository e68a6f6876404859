// FakeWebView: a scripted web view that records what it is asked to do and
// plays the platform's side of every navigation in the real order.
//
// Every delegate callback is posted on the loop, never delivered inside the
// call that caused it. A navigation goes: policy decision, provisional start,
// then commit and finish, or a failure; the test drives each step (commit(),
// finish(), failProvisional(), fail()), or lets every allowed navigation run to
// its finish by itself (setAutoComplete()). The page's side is scripted too:
// navigations the page starts (navigate()), script messages from the main
// frame or any subframe of any origin (postScriptMessage()), the end of the web
// content process. A step out of order, or a policy decision not made exactly
// once, fails the test. Test thread only.
//
//   FakeWebViewFactory views(loop);
//   AppShell shell(..., views, ...);          // creates the one view
//   FakeWebView& view = views.view();
//   loop.runUntilIdle();                      // decision, provisional start
//   view.complete(view.loads().back().id);    // commit, then finish
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"
#include "runtime/main_loop.h"
#include "runtime/weak_handle.h"

namespace harmonova::testing {

// The request of an action the fake reports; load(request) loads its URL.
class FakeWebRequest final : public WebRequest {
 public:
  explicit FakeWebRequest(std::string requestUrl) : url(std::move(requestUrl)) {}
  std::string url;
};

class FakeWebView final : public WebView {
 public:
  enum class LoadKind { url, request, html };
  struct Load {
    LoadKind kind;
    // The URL asked for, or the HTML text.
    std::string text;
    NavigationId id;
  };
  enum class MediaCall { suspend, resume, pause };
  struct Decision {
    NavigationAction action;
    // Absent until the delegate decided.
    std::optional<PolicyDecision> policy;
  };

  // `cookies` is what cookieStore() hands out.
  FakeWebView(MainLoop& loop, WebViewConfiguration configuration, WebViewDelegate& delegate,
              std::shared_ptr<CookieStore> cookies);
  ~FakeWebView() override;
  FakeWebView(const FakeWebView&) = delete;
  FakeWebView& operator=(const FakeWebView&) = delete;

  // WebView
  NavigationId load(const std::string& url) override;
  NavigationId load(const WebRequest& request) override;
  NavigationId loadHTML(const std::string& html) override;
  void stopLoading() override;
  void evaluateJavaScript(const std::string& script) override;
  [[nodiscard]] std::optional<std::string> currentURL() const override { return currentURL_; }
  void setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) override;
  void pauseAllMediaPlayback(std::function<void()> done) override;
  [[nodiscard]] std::shared_ptr<CookieStore> cookieStore() const override { return cookies_; }

  // What the view was asked to do, in order.
  [[nodiscard]] const WebViewConfiguration& configuration() const { return configuration_; }
  [[nodiscard]] const std::vector<Load>& loads() const { return loads_; }
  [[nodiscard]] const std::vector<std::string>& scripts() const { return scripts_; }
  [[nodiscard]] int stopCount() const { return stops_; }
  [[nodiscard]] const std::vector<MediaCall>& mediaCalls() const { return mediaCalls_; }
  // Every action handed to decidePolicy, with the answer once given.
  [[nodiscard]] std::vector<Decision> decisions() const;
  void clearRecords();

  // An action as the platform would report it; its request loads `url`.
  [[nodiscard]] static NavigationAction action(std::optional<std::string> url, TargetFrame target = TargetFrame::main,
                                               bool linkActivated = false);

  // The page starts a navigation: posts its policy decision. Allowed in the
  // main frame, it then runs like a load under the returned id; in a subframe
  // or a new window nothing more is reported.
  NavigationId navigate(NavigationAction action);

  // Steps of a started main-frame navigation, each posted after the ones
  // before. commit() sets currentURL().
  void commit(NavigationId id);
  void finish(NavigationId id);
  void complete(NavigationId id);  // commit(), then finish()
  void failProvisional(NavigationId id, NavigationFailure failure = NavigationFailure::failed);
  void fail(NavigationId id, NavigationFailure failure = NavigationFailure::failed);
  // Every navigation allowed from now on commits and finishes by itself.
  void setAutoComplete(bool on) { autoComplete_ = on; }
  // The main-frame navigation started and not yet ended, if any.
  [[nodiscard]] std::optional<NavigationId> inFlight() const;

  // The web content process ends: posts the callback; a navigation in flight
  // reports no ending.
  void terminateWebContentProcess();

  // Posts a script message with `body` (JSON text, or absent) from `frame`.
  void postScriptMessage(std::optional<std::string> body, ScriptFrame frame);
  // The frame of a document at `url` (origin taken from the URL, default port 0).
  [[nodiscard]] static ScriptFrame frame(const std::string& url, bool isMainFrame = true);

  // While held, media completions wait for releaseMediaCompletions().
  void holdMediaCompletions(bool hold) { holdMedia_ = hold; }
  // Posts the held completions in the order they were asked for.
  void releaseMediaCompletions();

 private:
  enum class Stage { provisional, committed, ended };
  struct Navigation {
    std::string url;
    Stage stage = Stage::provisional;
  };

  NavigationId startLoad(LoadKind kind, std::string text, std::string url);
  void decide(NavigationAction action, std::optional<NavigationId> mainFrameId);
  void begin(NavigationId id);
  void endInFlight();
  // Runs `fn` on a later turn unless the view is gone by then.
  void post(std::function<void()> fn);
  void completeMedia(std::function<void()> done);
  // The navigation `id` at `step`, which it may take only from stage `from`:
  // moved on to `to`; null (the test failed) otherwise.
  Navigation* advance(NavigationId id, const char* step, Stage from, Stage to);

  MainLoop& loop_;
  WebViewConfiguration configuration_;
  WebViewDelegate& delegate_;
  std::shared_ptr<CookieStore> cookies_;
  WeakHandleFactory alive_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Navigation> navigations_;
  std::optional<std::string> currentURL_;
  bool autoComplete_ = false;
  bool holdMedia_ = false;
  std::vector<std::function<void()>> heldMedia_;
  std::vector<Load> loads_;
  std::vector<std::string> scripts_;
  int stops_ = 0;
  std::vector<MediaCall> mediaCalls_;
  std::vector<std::shared_ptr<Decision>> decisions_;
  // Decisions asked for and not yet answered (shared with the decide functions).
  std::shared_ptr<int> undecided_ = std::make_shared<int>(0);
};

// Makes one FakeWebView (its cookie store `cookies`) and keeps a pointer to
// it; the shell owns the view.
class FakeWebViewFactory final : public WebViewFactory {
 public:
  FakeWebViewFactory(MainLoop& loop, std::shared_ptr<CookieStore> cookies)
      : loop_(loop), cookies_(std::move(cookies)) {}

  [[nodiscard]] std::unique_ptr<WebView> create(const WebViewConfiguration& configuration,
                                                WebViewDelegate& delegate) override;

  // The view made; fails the test when none was made.
  [[nodiscard]] FakeWebView& view() const;

 private:
  MainLoop& loop_;
  std::shared_ptr<CookieStore> cookies_;
  FakeWebView* view_ = nullptr;
};

}  // namespace harmonova::testing
