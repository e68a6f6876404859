// NavigationPolicy: what the web view may open. The view stays on the service's
// own https pages; the service's login pages start the native login instead;
// the embedded players of two outside media services may load in subframes; an
// outside page opens in the system browser only when the user activates a link
// to it; everything else is refused.
//
//   decide(action, offline) == Outcome::openExternally  // hand action.url to the browser
//
// Pure; any thread.
#pragma once

#include <array>
#include <string_view>

#include "platform/web_view.h"

namespace harmonova::NavigationPolicy {

enum class Outcome {
  allow,
  cancel,
  // Cancel, then start the native device-code login.
  startLogin,
  // Cancel, then load the action's request in the main frame (a service page
  // that asked for a new window opens in place).
  loadInPlace,
  // Cancel, then hand the URL to the system (browser or mail client).
  openExternally,
};

// The hosts of the embedded players a subframe may load: the SoundCloud
// widget, YouTube and YouTube's privacy-enhanced host, each compared exactly.
inline constexpr std::array<std::string_view, 3> embeddedPlayerHosts = {"w.soundcloud.com", "www.youtube.com",
                                                                          "www.youtube-nocookie.com"};

// decide()
//
// In this order, the first rule that applies:
//   - no URL (or one that does not parse): cancel;
//   - offline: allow exactly "about:blank", cancel the rest;
//   - a service page (MediaPolicy::ownPage): the paths "/login" and
//     "/auth/quorv" start the login, from any frame; otherwise allow in a
//     frame, load in place when it asked for a new window;
//   - exactly "about:blank": allow;
//   - a subframe of an embedded player over https without user or password:
//     allow (port and path are not looked at);
//   - an activated link in the main frame or to a new window, scheme "https"
//     or "mailto": open externally;
//   - everything else: cancel.
[[nodiscard]] Outcome decide(const NavigationAction& action, bool offline);

}  // namespace harmonova::NavigationPolicy
