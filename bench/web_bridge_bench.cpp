// The bridge in a real view beside a bare WebKitGTK view showing the same page.
//
// Round trip: the test page posts a message, the program answers it by
// dispatching a page event, the page receives it and posts the next one; 1000
// messages, median and 99th percentile. Timed in the program between two
// arrivals (the page's clock is coarsened to a millisecond). The peer is a bare WebKitGTK view whose
// page posts through WebKit's own script message handler (which names no
// frame), answered the same way.
// Memory: the resident memory of the whole program, its own process and
// WebKit's (web and network processes), with the test page loaded and its tone
// playing and a 30 s MP3 track playing through the native player, beside the
// bare view's with the same page and tone.
//
// Each view runs in a process of its own (this program started again with
// "ours" or "bare"), so neither's memory counts in the other's. Needs a display
// and a session bus: scripts/bench runs it under testing/headless.
#include <glib.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "base/json.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_system_player.h"
#include "platform/linux/webkit/webkit_gtk_web_view.h"
#include "platform/linux/webkit/webkit_gtk_web_view_factory.h"
#include "service_host.h"
#include "testing/temporary_directory.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/test_web_app.h"

namespace {

using namespace std::chrono_literals;
using harmonova::Json;

constexpr int kMessages = 1000;
const std::string kHost = harmonova::build::kServiceHost;
const std::string kApp = "https://" + kHost + "/app/";

// Posts kMessages + 1 messages one after another, each after the event that
// answers the one before.
constexpr char kRoundTrips[] = R"JS(
(function () {
  const bridge = window.webkit.messageHandlers.harmonova;
  let n = 0;
  window.addEventListener('harmonova:playback', () => {
    if (++n <= %d) bridge.postMessage({ action: 'play', n: n });
  });
  bridge.postMessage({ action: 'play', n: 0 });
})();
)JS";

// Arrival times of the page's messages; a round trip is the time between two.
struct Arrivals {
  std::vector<gint64> at;
  void arrived() { at.push_back(g_get_monotonic_time()); }
  [[nodiscard]] bool complete() const { return at.size() > static_cast<std::size_t>(kMessages); }
  [[nodiscard]] std::vector<double> roundTripsMs() const {
    std::vector<double> t;
    for (std::size_t i = 1; i < at.size(); ++i) t.push_back(static_cast<double>(at[i] - at[i - 1]) / 1000.0);
    return t;
  }
};

constexpr char kAnswer[] = "window.dispatchEvent(new CustomEvent('harmonova:playback',{detail:{\"state\":\"playing\"}}));";

// Resident kB of `pid` and every process below it.
long residentTree(pid_t pid) {
  long kb = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) kb += std::strtol(line.c_str() + 6, nullptr, 10);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream children(tasks + "/" + entry->d_name + "/children");
      for (pid_t child; children >> child;) kb += residentTree(child);
    }
    closedir(dir);
  }
  return kb;
}

struct Figures {
  double medianMs = 0;
  double p99Ms = 0;
  long residentKb = 0;
};

Figures summarise(std::vector<double> t, long residentKb) {
  std::sort(t.begin(), t.end());
  if (t.empty()) return {0, 0, residentKb};
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)], residentKb};
}

// Lets the tone play for a while, then measures the process tree.
long residentWhilePlaying(harmonova::GLibMainLoop& loop, const std::function<void(const char*)>& evaluate) {
  evaluate("document.getElementById('tone').play()");
  loop.runUntil([] { return false; }, 2s);
  return residentTree(getpid());
}

class BenchDelegate final : public harmonova::WebViewDelegate {
 public:
  harmonova::WebView* view = nullptr;
  bool finished = false;
  Arrivals arrivals;

  void decidePolicy(const harmonova::NavigationAction&,
                    std::function<void(harmonova::PolicyDecision)> decide) override {
    decide(harmonova::PolicyDecision::allow);
  }
  void didStartProvisionalNavigation(harmonova::NavigationId) override {}
  void didCommitNavigation(harmonova::NavigationId) override {}
  void didFinishNavigation(harmonova::NavigationId) override { finished = true; }
  void didFailProvisionalNavigation(harmonova::NavigationId, harmonova::NavigationFailure) override {}
  void didFailNavigation(harmonova::NavigationId, harmonova::NavigationFailure) override {}
  void webContentProcessDidTerminate() override {}
  void didReceiveScriptMessage(const harmonova::ScriptMessage& message) override {
    // What the shell's gate and dispatcher read before they act.
    if (!message.body || !message.frame.isMainFrame) return;
    std::optional<Json> body = harmonova::parseJson(*message.body, 64);
    if (!body || !body->is_object()) return;
    if (body->value("action", "") != "play") return;
    arrivals.arrived();
    view->evaluateJavaScript(kAnswer);
  }
};

struct Served {
  harmonova::testing::TestWebApp app;
  harmonova::testing::TemporaryDirectory directory;
};

GtkWidget* windowWith(GtkWidget* child) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), child);
  gtk_window_present(GTK_WINDOW(window));
  return window;
}

char* roundTripScript() {
  return g_strdup_printf(kRoundTrips, kMessages);
}

Figures runOurs() {
  harmonova::GLibMainLoop loop;
  Served served;
  harmonova::WebKitGtkWebViewOptions options{.dataDirectory = served.directory.path() / "data",
                                             .cacheDirectory = served.directory.path() / "cache",
                                             .extensionDirectory = HARMONOVA_WEB_PROCESS_EXTENSION_DIR,
                                             .proxyUrl = served.app.proxy().url(),
                                             .trustedCertificates = {}};
  for (const auto& [file, host] : served.app.certificates()) options.trustedCertificates.push_back({file, host});
  harmonova::WebKitGtkWebViewFactory factory(loop, options);
  BenchDelegate delegate;
  std::unique_ptr<harmonova::WebView> view = factory.create({.persistentDataStore = true,
                                                             .mediaPlaysWithoutUserGesture = true,
                                                             .scriptMessageHandler = "harmonova",
                                                             .background = {0.055, 0.075, 0.067, 1}},
                                                            delegate);
  delegate.view = view.get();
  GtkWidget* window = windowWith(static_cast<harmonova::WebKitGtkWebView&>(*view).widget());
  view->load(kApp);
  loop.runUntil([&] { return delegate.finished; }, 20s);
  char* script = roundTripScript();
  view->evaluateJavaScript(script);
  g_free(script);
  loop.runUntil([&] { return delegate.arrivals.complete(); }, 60s);
  // A track plays natively meanwhile, into a sink that keeps real time.
  harmonova::GStreamerPlayerOptions sink;
  sink.makeAudioSink = [] {
    GstElement* fake = gst_element_factory_make("fakesink", nullptr);
    g_object_set(fake, "sync", TRUE, nullptr);
    return fake;
  };
  harmonova::GStreamerSystemPlayer player(loop, sink);
  const auto track = harmonova::testing::writeToneFile(served.directory.path() / "track.mp3", {.seconds = 30});
  player.replaceCurrentItem(player.makeItem(harmonova::MediaSource::file(track)));
  player.play();
  loop.runUntil([&] { return player.timeControlStatus() == harmonova::TimeControlStatus::playing; }, 10s);
  const long resident = residentWhilePlaying(loop, [&](const char* js) { view->evaluateJavaScript(js); });
  const Figures figures = summarise(delegate.arrivals.roundTripsMs(), resident);
  view.reset();
  gtk_window_destroy(GTK_WINDOW(window));
  return figures;
}

// The peer: WebKit's own handler, no extension, the same page and answers.
Figures runBare() {
  harmonova::GLibMainLoop loop;
  Served served;
  WebKitNetworkSession* session = webkit_network_session_new((served.directory.path() / "data").c_str(),
                                                             (served.directory.path() / "cache").c_str());
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(served.app.proxy().url().c_str(), nullptr);
  webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  for (const auto& [file, host] : served.app.certificates()) {
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(file.c_str(), nullptr);
    webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
    g_object_unref(certificate);
  }
  WebKitUserContentManager* contents = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "user-content-manager",
                                            contents, "settings", settings, "website-policies", policies, nullptr));
  struct Peer {
    WebKitWebView* view;
    bool finished = false;
    Arrivals arrivals;
  } peer{view, false, {}};
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, Peer* p) {
                     if (event == WEBKIT_LOAD_FINISHED) p->finished = true;
                   }),
                   &peer);
  g_signal_connect(contents, "script-message-received::harmonova",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, Peer* p) {
                     char* json = jsc_value_to_json(value, 0);
                     std::optional<Json> body = harmonova::parseJson(json ? json : "", 64);
                     g_free(json);
                     if (!body || !body->is_object()) return;
                     if (body->value("action", "") != "play") return;
                     p->arrivals.arrived();
                     webkit_web_view_evaluate_javascript(p->view, kAnswer, -1, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
                   }),
                   &peer);
  webkit_user_content_manager_register_script_message_handler(contents, "harmonova", nullptr);
  GtkWidget* window = windowWith(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, kApp.c_str());
  loop.runUntil([&] { return peer.finished; }, 20s);
  char* script = roundTripScript();
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_free(script);
  loop.runUntil([&] { return peer.arrivals.complete(); }, 60s);
  const long resident = residentWhilePlaying(loop, [&](const char* js) {
    webkit_web_view_evaluate_javascript(view, js, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  const Figures figures = summarise(peer.arrivals.roundTripsMs(), resident);
  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(contents);
  g_object_unref(session);
  return figures;
}

// Runs this program again for one kind of view and reads its figures.
std::optional<Figures> runChild(const char* self, const char* kind) {
  char* output = nullptr;
  int status = 0;
  const char* argv[] = {self, kind, nullptr};
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &output, nullptr,
                    &status, nullptr))
    return std::nullopt;
  Figures f;
  const bool read = std::sscanf(output, "%lf %lf %ld", &f.medianMs, &f.p99Ms, &f.residentKb) == 3;
  g_free(output);
  if (!read) return std::nullopt;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    gtk_init();
    const std::string kind = argv[1];
    const Figures f = kind == "ours" ? runOurs() : runBare();
    std::printf("%.4f %.4f %ld\n", f.medianMs, f.p99Ms, f.residentKb);
    return 0;
  }
  const std::optional<Figures> ours = runChild(argv[0], "ours");
  const std::optional<Figures> bare = runChild(argv[0], "bare");
  if (!ours || !bare) {
    std::fprintf(stderr, "web_bridge_bench: a run gave no figures\n");
    return 1;
  }
  std::printf("Bridge round trip, %d messages (page posts, program answers with a page event), ms\n", kMessages);
  std::printf("  %-44s median %7.3f   p99 %7.3f\n", "Harmonova view (extension, frame named)", ours->medianMs,
              ours->p99Ms);
  std::printf("  %-44s median %7.3f   p99 %7.3f\n", "bare WebKitGTK view (WebKit's own handler)", bare->medianMs,
              bare->p99Ms);
  std::printf("  ratio (ours / bare)                          median %7.2f   p99 %7.2f\n",
              ours->medianMs / bare->medianMs, ours->p99Ms / bare->p99Ms);
  std::printf("Resident memory, own process and WebKit's, page loaded and its tone playing, MiB\n");
  std::printf("  %-44s %7.1f\n", "Harmonova view, a native track playing too", ours->residentKb / 1024.0);
  std::printf("  %-44s %7.1f\n", "bare WebKitGTK view", bare->residentKb / 1024.0);
  std::printf("  ratio (ours / bare)                          %7.2f\n",
              static_cast<double>(ours->residentKb) / static_cast<double>(bare->residentKb));
  return 0;
}
