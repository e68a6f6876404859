// Test support of this folder's tests: a real view in a window on the test web
// application (TestWebApp through its proxy), a delegate that records what the
// view tells it, and ways to run the GLib main context until something holds.
// Test thread only; the tests run under testing/headless.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/webkit/webkit_gtk_web_view.h"
#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"
#include "service_host.h"
#include "testing/linux/pointer_click.h"
#include "testing/temporary_directory.h"
#include "testing/test_web_app.h"

namespace harmonova::webkit_test {

using testing::HttpsTestService;
using testing::TemporaryDirectory;
using testing::TestReply;
using testing::TestRequest;

inline const std::string kHost = build::kServiceHost;
inline const std::string kApp = "https://" + kHost + "/app/";

// Runs the GLib main context until `done` holds; false after `seconds`.
inline bool runUntil(const std::function<bool()>& done, double seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Wakes the blocking iteration now and then to look at the clock.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = done();
  while (!reached && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    reached = done();
  }
  g_source_remove(tick);
  return reached;
}

inline void runFor(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  runUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1);
}

// The test application's reports of one kind ("loaded", "event", "media"),
// as JSON, oldest first.
inline std::vector<Json> pageReports(const testing::TestWebApp& app, const std::string& what) {
  std::vector<Json> found;
  for (const std::string& text : app.pageReports()) {
    std::optional<Json> report = parseJson(text, 64);
    if (report && report->is_object() && report->value("what", "") == what) found.push_back(*report);
  }
  return found;
}

// The details of the page events named `name` the page received.
inline std::vector<Json> pageEvents(const testing::TestWebApp& app, const std::string& name) {
  std::vector<Json> found;
  for (const Json& report : pageReports(app, "event"))
    if (report.value("name", "") == name) found.push_back(report["detail"]);
  return found;
}

// Clicks the test application's element `id` at its centre as a person would:
// asks the page where the element is, then clicks there through the X server.
// `widget` is the view's, shown in a window.
inline void clickAsAPerson(WebView& view, GtkWidget* widget, const testing::TestWebApp& app, const std::string& id) {
  auto located = [&] {
    std::vector<Json> found;
    for (const Json& report : pageReports(app, "located"))
      if (report.value("id", "") == id) found.push_back(report);
    return found;
  };
  const std::size_t before = located().size();
  view.evaluateJavaScript("harmonovaTest.locate('" + id + "')");
  ASSERT_TRUE(runUntil([&] { return located().size() > before; })) << id;
  const Json where = located().back();
  ASSERT_TRUE(testing::pointerClick(widget, where.value("x", -1.0), where.value("y", -1.0))) << id;
}

// Every cookie `store` holds, once its completion has come.
inline std::vector<HttpCookie> allCookies(CookieStore& store) {
  std::optional<std::vector<HttpCookie>> cookies;
  store.allCookies([&](std::vector<HttpCookie> c) { cookies = std::move(c); });
  EXPECT_TRUE(runUntil([&] { return cookies.has_value(); }));
  return cookies.value_or(std::vector<HttpCookie>{});
}

// "start 3": a delegate callback as Recorder writes it.
inline std::string event(const char* what, NavigationId n) { return std::string(what) + " " + std::to_string(n.value); }

// Records everything the view tells its delegate, as text where order matters.
class Recorder final : public WebViewDelegate {
 public:
  std::function<PolicyDecision(const NavigationAction&)> policy = [](const NavigationAction&) {
    return PolicyDecision::allow;
  };
  std::vector<NavigationAction> actions;
  std::vector<std::string> events;
  std::vector<ScriptMessage> messages;

  void decidePolicy(const NavigationAction& action, std::function<void(PolicyDecision)> decide) override {
    actions.push_back(action);
    decide(policy(action));
  }
  void didStartProvisionalNavigation(NavigationId n) override { add("start", n); }
  void didCommitNavigation(NavigationId n) override { add("commit", n); }
  void didFinishNavigation(NavigationId n) override { add("finish", n); }
  void didFailProvisionalNavigation(NavigationId n, NavigationFailure f) override { add("fail-provisional", n, f); }
  void didFailNavigation(NavigationId n, NavigationFailure f) override { add("fail", n, f); }
  void webContentProcessDidTerminate() override { events.push_back("terminated"); }
  void didReceiveScriptMessage(const ScriptMessage& message) override { messages.push_back(message); }

  bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

  // The test page's own reports ("test" messages) of one kind, as JSON.
  std::vector<Json> reports(const std::string& what) const {
    std::vector<Json> found;
    for (const ScriptMessage& m : messages) {
      if (!m.body) continue;
      std::optional<Json> body = parseJson(*m.body, 16);
      if (body && body->is_object() && body->value("action", "") == "test" && body->value("what", "") == what)
        found.push_back(*body);
    }
    return found;
  }

  const NavigationAction* actionFor(const std::string& url) const {
    for (const NavigationAction& a : actions)
      if (a.url == url) return &a;
    return nullptr;
  }

 private:
  void add(const char* what, NavigationId n) { events.push_back(event(what, n)); }
  void add(const char* what, NavigationId n, NavigationFailure f) {
    events.push_back(event(what, n) + (f == NavigationFailure::cancelled ? " cancelled" : " failed"));
  }
};

// The options of a view on `app`, its data under `directory`.
inline WebKitGtkWebViewOptions viewOptions(const testing::TestWebApp& app, const std::filesystem::path& directory) {
  WebKitGtkWebViewOptions o{.dataDirectory = directory / "data",
                            .cacheDirectory = directory / "cache",
                            .extensionDirectory = HARMONOVA_WEB_PROCESS_EXTENSION_DIR,
                            .proxyUrl = app.proxy().url(),
                            .trustedCertificates = {}};
  for (const auto& [file, host] : app.certificates()) o.trustedCertificates.push_back({file, host});
  return o;
}

class WebViewFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(); }

  WebViewFixture() : service_(app_.service()), factory_(mainLoop_, viewOptions(app_, directory_.path())) {
    view_ = factory_.create({.persistentDataStore = true,
                             .mediaPlaysWithoutUserGesture = true,
                             .scriptMessageHandler = "harmonova",
                             .background = {0.055, 0.075, 0.067, 1}},
                            recorder_);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window_), gtkView().widget());
    gtk_window_present(GTK_WINDOW(window_));
  }

  ~WebViewFixture() override {
    view_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
  }

  WebKitGtkWebView& gtkView() { return static_cast<WebKitGtkWebView&>(*view_); }

  // Loads the test application and waits until its script has run.
  NavigationId loadApp() {
    const NavigationId id = view_->load(kApp);
    EXPECT_TRUE(runUntil([&] { return recorder_.has(event("finish", id)) && !recorder_.reports("loaded").empty(); }));
    return id;
  }

  testing::TestWebApp app_;
  testing::HttpsTestService& service_;
  testing::TemporaryDirectory directory_;
  // The view posts through it; runUntil() runs it with everything else.
  GLibMainLoop mainLoop_;
  WebKitGtkWebViewFactory factory_;
  Recorder recorder_;
  std::unique_ptr<WebView> view_;
  GtkWidget* window_ = nullptr;
};

}  // namespace harmonova::webkit_test
