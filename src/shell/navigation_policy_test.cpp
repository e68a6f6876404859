/*
 * Checks decide() against a table of single navigations, each row giving URL, target frame, link
 * flag and expected outcome, then tries a few URLs offline. Many rows have a near twin that
 * differs in one part, such as scheme, port, host or frame, so a failing row points at the rule
 * that changed.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service_host.h"
#include "testing/fake_web_view.h"

namespace harmonova {
namespace {

using NavigationPolicy::Outcome;
using testing::FakeWebView;

// Built from the configured host, so the rows for own pages follow the build.
const std::string kOrigin = std::string("https://") + build::kServiceHost;

TEST(NavigationPolicy, Table) {
  struct Case {
    std::optional<std::string> url;
    TargetFrame frame;
    bool link;
    Outcome want;
  };
  const TargetFrame main = TargetFrame::main, sub = TargetFrame::sub, none = TargetFrame::none;
  // Rows are independent of each other. The service host with a user part is not an own page:
  // decide() passes over that rule, and as an activated https link in the main frame it ends in
  // openExternally. "about:blank#x" is not the exact text, so it is cancelled. The YouTube watch
  // page is cancelled in the main frame because the player rule wants a subframe and the link flag
  // is false.
  const Case cases[] = {
      {kOrigin + "/app/", main, false, Outcome::allow},
      {kOrigin + ":443/app/", main, false, Outcome::allow},
      {"http://" + std::string(build::kServiceHost) + "/app/", main, false, Outcome::cancel},  // not https
      {kOrigin + ":8443/app/", main, false, Outcome::cancel},                                  // another port
      {"https://user@" + std::string(build::kServiceHost) + "/app/", main, true, Outcome::openExternally},
      {kOrigin + "/login", main, true, Outcome::startLogin},
      {kOrigin + "/login/", sub, false, Outcome::startLogin},  // a trailing "/" is the same path
      {kOrigin + "/auth/quorv", none, false, Outcome::startLogin},
      {kOrigin + "/login/more", main, false, Outcome::allow},  // only begins with "/login"
      {kOrigin + "/Login", main, false, Outcome::allow},       // paths compare exactly
      {kOrigin + "/app/", sub, false, Outcome::allow},
      {kOrigin + "/app/", none, true, Outcome::loadInPlace},
      {"about:blank", sub, false, Outcome::allow},
      {"about:blank#x", sub, false, Outcome::cancel},
      {"https://w.soundcloud.com/player/?url=x", sub, false, Outcome::allow},
      {"https://www.youtube.com:8080/embed/x", sub, false, Outcome::allow},  // port not looked at
      {"https://www.youtube-nocookie.com/embed/x", sub, false, Outcome::allow},
      {"http://www.youtube.com/embed/x", sub, false, Outcome::cancel},
      {"https://a@www.youtube.com/embed/x", sub, false, Outcome::cancel},
      {"https://a:b@www.youtube.com/embed/x", sub, false, Outcome::cancel},
      {"https://youtube.com/embed/x", sub, false, Outcome::cancel},          // the bare host
      {"https://www.youtube.com/watch?v=x", main, false, Outcome::cancel},   // embedded hosts are for subframes
      {"https://outside.example/page", main, true, Outcome::openExternally},
      {"https://outside.example/page", none, true, Outcome::openExternally},
      {"mailto:someone@outside.example", main, true, Outcome::openExternally},
      {"tel:+123", main, true, Outcome::cancel},
      {"http://outside.example/", main, true, Outcome::cancel},
      {"HTTPS://outside.example/", main, true, Outcome::cancel},  // schemes compare exactly
      {"https://outside.example/page", sub, true, Outcome::cancel},
      {"https://outside.example/page", main, false, Outcome::cancel},  // a script, not a link
      {"data:text/html,<p>", main, true, Outcome::cancel},              // does not parse
      {std::nullopt, main, true, Outcome::cancel},
  };
  for (const Case& c : cases) {
    // The message prints the frame as its enum number; "(none)" marks the row without a URL.
    EXPECT_EQ(NavigationPolicy::decide(FakeWebView::action(c.url, c.frame, c.link), false), c.want)
        << c.url.value_or("(none)") << " frame " << static_cast<int>(c.frame) << " link " << c.link;
  }
}

TEST(NavigationPolicy, OfflineOnlyTheBlankDocumentLoads) {
  EXPECT_EQ(NavigationPolicy::decide(FakeWebView::action("about:blank"), true), Outcome::allow);
  // Sent as activated links in the main frame, where online the login path would start the login
  // and the outside page would open in the browser; offline each is cancelled before the URL is
  // parsed.
  for (const std::string& url : {kOrigin + "/app/", kOrigin + "/login", std::string("https://w.soundcloud.com/x"),
                                std::string("https://outside.example/")}) {
    EXPECT_EQ(NavigationPolicy::decide(FakeWebView::action(url, TargetFrame::main, true), true), Outcome::cancel)
        << url;
  }
}

}  // namespace
}  // namespace harmonova
