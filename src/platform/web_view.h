// The web view: the one view that shows the service's web application, its
// navigation callbacks, the script messages the page posts, and its media.
//
// The shell creates exactly one view through WebViewFactory, configured once,
// and is its delegate for the view's whole life. Main loop only: every call and
// every delegate callback happens on the main loop. Delegate callbacks are
// always posted, never delivered inside the call that caused them (load()
// returns before the policy decision or the provisional start of its navigation
// arrives), and none arrives once the view is destroyed.
//
//   NavigationId id = view->load("https://music.example/app/");
//   // later: decidePolicy(...), didStartProvisionalNavigation(id),
//   //        didCommitNavigation(id), didFinishNavigation(id)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cookie_store.h"

namespace harmonova {

// NavigationId
//
// Names one navigation of the main frame. Every load() and loadHTML() returns a
// fresh id, and every navigation the page starts itself (a link, a form, a
// script, a reload, back or forward) gets a fresh id when it starts. Ids are
// never reused: two ids are equal only when they name the same navigation.
struct NavigationId {
  std::uint64_t value = 0;
  friend bool operator==(NavigationId, NavigationId) = default;
};

// The frame a navigation would load into. `none`: the page asked for a new
// window (a link with a target of a new window, window.open()).
enum class TargetFrame { none, main, sub };

// WebRequest
//
// The platform's own request behind a navigation action (URL, method, headers,
// body), kept so that WebView::load(const WebRequest&) loads exactly it.
// Opaque to everyone but the view that made it.
class WebRequest {
 public:
  virtual ~WebRequest() = default;
};

struct NavigationAction {
  // The absolute URL text of the request; absent when the request has none.
  std::optional<std::string> url;
  TargetFrame targetFrame = TargetFrame::main;
  // The user activated a link (click, tap, keyboard). Every other kind (script,
  // form, reload, back or forward, a load() of the shell) is false.
  bool linkActivated = false;
  // Never null.
  std::shared_ptr<const WebRequest> request;
};

enum class PolicyDecision { allow, cancel };

// How a navigation ended without finishing. `cancelled`: a newer navigation of
// the main frame replaced it, or stopLoading() stopped it; that is no failure
// of the page. `failed`: every other reason (network, TLS, HTTP, the policy of
// a response).
enum class NavigationFailure { cancelled, failed };

// The security origin of a frame. An opaque origin (a document loaded from a
// text, a sandboxed frame) has an empty scheme and host.
struct SecurityOrigin {
  std::string scheme;
  std::string host;
  // 0 for the scheme's default port.
  std::uint16_t port = 0;
};

// The frame that posted a script message.
struct ScriptFrame {
  bool isMainFrame = false;
  SecurityOrigin origin;
  // The URL of the frame's current document; absent when it has none.
  std::optional<std::string> requestUrl;
};

struct ScriptMessage {
  // The posted value as compact JSON text, Booleans kept apart from numbers;
  // absent when the value has no JSON form (undefined, a function).
  std::optional<std::string> body;
  ScriptFrame frame;
};

// WebViewDelegate
//
// Told of everything the view does. Implemented by the shell; must outlive the
// view. Each callback is posted (see the top of this file).
class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;

  // Before every navigation of any frame, the shell's own loads included.
  // `decide` must be called exactly once, inside this call or later. A
  // cancelled action ends there: no provisional start and no failure follow.
  virtual void decidePolicy(const NavigationAction& action, std::function<void(PolicyDecision)> decide) = 0;

  // Main-frame navigations only. For each allowed navigation, in this order:
  // didStartProvisionalNavigation; then either didFailProvisionalNavigation, or
  // didCommitNavigation (the new document replaced the old one) followed by
  // either didFinishNavigation or didFailNavigation. Exactly one ending per
  // started navigation. A navigation replaced by a newer one ends (as
  // cancelled) before the newer one starts.
  virtual void didStartProvisionalNavigation(NavigationId navigation) = 0;
  virtual void didCommitNavigation(NavigationId navigation) = 0;
  virtual void didFinishNavigation(NavigationId navigation) = 0;
  virtual void didFailProvisionalNavigation(NavigationId navigation, NavigationFailure failure) = 0;
  virtual void didFailNavigation(NavigationId navigation, NavigationFailure failure) = 0;

  // The process that runs the page ended (crashed or was killed). The page is
  // gone and no navigation in flight reports an ending; a later load starts a
  // new process.
  virtual void webContentProcessDidTerminate() = 0;

  // A value the page posted to the configured handler
  // (window.webkit.messageHandlers.<name>.postMessage(value)), from any frame,
  // with the frame that posted it. Messages arrive in the order posted.
  virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

// A colour in sRGB, each component 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// WebViewConfiguration
//
// Fixed when the view is made. Whatever the configuration, the view never
// opens a window (a new-window action reaches decidePolicy with no target
// frame, and nothing more happens unless the shell loads it), never shows a
// script dialog (alert, confirm and prompt return at once as dismissed), and
// keeps one zoom level for every page.
struct WebViewConfiguration {
  // Cookies, storage and cache persist between runs in the application's data
  // directory (the session cookie lives there); otherwise nothing is kept.
  bool persistentDataStore = false;
  // Page media may start playing without a user gesture.
  bool mediaPlaysWithoutUserGesture = false;
  // The one script message handler the page can post to; "" for none.
  std::string scriptMessageHandler;
  // Shown wherever the page paints nothing, before its first paint included.
  Rgba background;
  // Back and forward by swipe gestures.
  bool backForwardGestures = false;
  friend bool operator==(const WebViewConfiguration&, const WebViewConfiguration&) = default;
};

// WebView
//
// Owned by its creator; destroying it stops everything it does and sends no
// further callback. A load gets no timeout from the view: whoever needs one
// stops the load itself.
class WebView {
 public:
  virtual ~WebView() = default;

  // Loads `url` (absolute) in the main frame, as a navigation that is not a link
  // activation. A navigation already in flight is replaced (it fails as
  // cancelled). Its policy decision and callbacks follow, posted.
  virtual NavigationId load(const std::string& url) = 0;

  // Loads the request of a navigation action this view reported, in the main
  // frame, like load(url).
  virtual NavigationId load(const WebRequest& request) = 0;

  // Loads `html` as a document with no base URL: its URL is "about:blank" and
  // its origin is opaque. Like load(url) otherwise.
  virtual NavigationId loadHTML(const std::string& html) = 0;

  // Stops the navigation in flight, which then fails as cancelled; nothing when
  // none is in flight.
  virtual void stopLoading() = 0;

  // Runs `script` in the main frame's page, fire and forget: its result and its
  // errors are dropped. Nothing happens while no page is loaded.
  virtual void evaluateJavaScript(const std::string& script) = 0;

  // The URL of the document the main frame shows, set when a navigation
  // commits; absent before the first commit.
  [[nodiscard]] virtual std::optional<std::string> currentURL() const = 0;

  // Suspends (true) or resumes (false) every media element of the page in all
  // frames: a suspended element neither plays nor can be started by the page.
  // `done` runs exactly once, posted, once that is in effect.
  virtual void setAllMediaPlaybackSuspended(bool suspended, std::function<void()> done) = 0;

  // Pauses every media element of the page in all frames. `done` runs exactly
  // once, posted, once they are paused.
  virtual void pauseAllMediaPlayback(std::function<void()> done) = 0;

  // The cookie store of the view's data store (the one the page's requests
  // use). Never null; the view keeps it alive for as long as the view exists.
  [[nodiscard]] virtual std::shared_ptr<CookieStore> cookieStore() const = 0;
};

// WebViewFactory
//
// Makes the one web view. Main loop only. `delegate` must outlive the view.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  [[nodiscard]] virtual std::unique_ptr<WebView> create(const WebViewConfiguration& configuration,
                                                        WebViewDelegate& delegate) = 0;
};

}  // namespace harmonova
