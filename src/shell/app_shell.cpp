// AppShell: construction, loading the web application, and the navigation
// callbacks of the web view.
#include "shell/app_shell.h"

#include <chrono>
#include <utility>

#include "base/url.h"
#include "policy/media_policy.h"
#include "shell/navigation_policy.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

// The longest a load of the web application may wait for its page to answer.
constexpr Duration kLoadTimeout = 25s;

WebViewConfiguration webViewConfiguration() {
  return WebViewConfiguration{
      .persistentDataStore = true,
      .mediaPlaysWithoutUserGesture = true,
      .scriptMessageHandler = "harmonova",
      // The root screen's background, so nothing flashes before the page paints.
      .background = Rgba{0.055, 0.075, 0.067, 1.0},
      .backForwardGestures = true,
  };
}

}  // namespace

AppShell::AppShell(ShellPlatform platform)
    : platform_(platform),
      player_(platform.player, platform.player.standardDefaults),
      login_(platform.player.loop, platform.player.httpSessions, platform.player.wallClock, platform.urlOpener),
      profileShare_(platform.player.uuids, platform.application, platform.sheets, platform.fileShare, platform.shareFiles) {
  webView_ = platform_.webViews.create(webViewConfiguration(), *this);

  // Each sink holds the shell weakly: once the shell is gone it does nothing.
  const WeakHandle alive = alive_.handle();
  player_.setEmit([this, alive](const std::string& name, const Json& detail) {
    if (alive) event(name, detail);
  });
  login_.completed = [this, alive](const std::string& name, const Json& detail) {
    if (alive) event(name, detail);
  };
  profileShare_.emit = [this, alive](const std::string& name, const Json& detail) {
    if (alive) profileExportEvent(name, detail);
  };
  reload();
}

AppShell::~AppShell() {
  // The controllers and the view go after this: nothing they still send reaches
  // the half-destroyed shell.
  alive_.invalidate();
}

void AppShell::reload() {
  if (!*offline_) {
    if (player_.hasRoomOwner()) {
      // The room must give playback back before the page may go.
      enterOffline();
      offlineReturnRequested_ = true;
      return;
    }
    loadApplication();
    return;
  }
  if (!offlineError_->empty()) enterOffline();
  offlineReturnRequested_ = true;
  offlineReady_ = false;
  if (offlineDocumentGone_) returnFromOffline();
}

void AppShell::loadApplication() {
  loadError_ = "";
  loading_ = true;
  const std::optional<Url> url = MediaPolicy::origin().appendingPathComponent("app/");
  applicationLoad_ = webView_->load(url->text());
  // The request's own time limit: the page must answer within it.
  loadWatchdog_ = platform_.player.loop.schedule(kLoadTimeout, [this] {
    applicationLoad_.reset();
    webView_->stopLoading();
    failed(NavigationFailure::failed);
  });
}

void AppShell::loadEnded(NavigationId navigation, NavigationFailure failure) {
  if (applicationLoad_ == navigation) {
    applicationLoad_.reset();
    loadWatchdog_ = TimerHandle();
  }
  if (*offline_ && offlineNavigation_ == navigation) {
    // The blank document did not come: the switch is stuck until the user tries again.
    offlineReady_ = false;
    offlineError_ = offlineLostText;
    return;
  }
  failed(failure);
}

void AppShell::failed(NavigationFailure failure) {
  if (*offline_ || failure == NavigationFailure::cancelled) return;
  loading_ = false;
  loadError_ = loadFailedText;
}

void AppShell::decidePolicy(const NavigationAction& action, std::function<void(PolicyDecision)> decide) {
  const NavigationPolicy::Outcome outcome = NavigationPolicy::decide(action, *offline_);
  decide(outcome == NavigationPolicy::Outcome::allow ? PolicyDecision::allow : PolicyDecision::cancel);
  switch (outcome) {
    case NavigationPolicy::Outcome::allow:
    case NavigationPolicy::Outcome::cancel:
      break;
    case NavigationPolicy::Outcome::startLogin:
      login_.start(webView_->cookieStore());
      break;
    case NavigationPolicy::Outcome::loadInPlace:
      (void)webView_->load(*action.request);
      break;
    case NavigationPolicy::Outcome::openExternally:
      platform_.urlOpener.openURL(*action.url);
      break;
  }
}

void AppShell::didStartProvisionalNavigation(NavigationId) {
  if (!*offline_) loading_ = true;
}

void AppShell::didCommitNavigation(NavigationId navigation) {
  if (applicationLoad_ == navigation) {
    applicationLoad_.reset();
    loadWatchdog_ = TimerHandle();
  }
  player_.parentDocumentReplaced();
  held_.dropRoomEvents();
}

void AppShell::didFinishNavigation(NavigationId navigation) {
  if (*offline_) {
    if (offlineNavigation_ != navigation) return;
    offlineDocumentGone_ = true;
    offlineReady_ = !offlineReturnRequested_;
    if (offlineReturnRequested_) returnFromOffline();
    return;
  }
  loading_ = false;
  loadError_ = "";
  foreground();
}

void AppShell::didFailProvisionalNavigation(NavigationId navigation, NavigationFailure failure) {
  loadEnded(navigation, failure);
}

void AppShell::didFailNavigation(NavigationId navigation, NavigationFailure failure) {
  loadEnded(navigation, failure);
}

void AppShell::webContentProcessDidTerminate() {
  applicationLoad_.reset();
  loadWatchdog_ = TimerHandle();
  player_.parentDocumentReplaced();
  held_.dropRoomEvents();
  loading_ = false;
  if (*offline_) {
    offlineReady_ = false;
    offlineError_ = offlineLostText;
  } else {
    loadError_ = pageLostText;
  }
}

}  // namespace harmonova
