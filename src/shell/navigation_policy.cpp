/*
 * Runs a navigation through a chain of checks in which the first match returns and the last line
 * refuses, so moving a check can change results. Offline is settled on the raw text before any
 * parsing, and own pages are settled before the rules for other hosts.
 */
#include "shell/navigation_policy.h"

#include <algorithm>
#include <optional>

#include "base/url.h"
#include "policy/media_policy.h"

namespace harmonova::NavigationPolicy {

Outcome decide(const NavigationAction& action, bool offline) {
  if (!action.url) return Outcome::cancel;
  const std::string& text = *action.url;
  if (offline) return text == "about:blank" ? Outcome::allow : Outcome::cancel;
  const std::optional<Url> url = Url::parse(text);
  if (!url) return Outcome::cancel;

  if (MediaPolicy::ownPage(url)) {
    if (url->path() == "/login" || url->path() == "/auth/quorv") return Outcome::startLogin;
    return action.targetFrame == TargetFrame::none ? Outcome::loadInPlace : Outcome::allow;
  }
  if (text == "about:blank") return Outcome::allow;
  if (action.targetFrame == TargetFrame::sub && url->scheme() == "https" && !url->hasUser() &&
      !url->hasPassword() &&
      std::find(embeddedPlayerHosts.begin(), embeddedPlayerHosts.end(), url->host()) != embeddedPlayerHosts.end()) {
    return Outcome::allow;
  }
  // A link inside a subframe is left out, so one from a player's frame to an outside page falls
  // through to cancel.
  if (action.linkActivated && action.targetFrame != TargetFrame::sub &&
      (url->scheme() == "https" || url->scheme() == "mailto")) {
    return Outcome::openExternally;
  }
  return Outcome::cancel;
}

}  // namespace harmonova::NavigationPolicy
