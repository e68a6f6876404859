// The demo and the program as a person meets them, under the test's own X
// server and session bus (testing/headless):
//   - scripts/run on this build starts harmonova-demo, whose page is on the
//     screen a few seconds later; `harmonova` itself, built with the same
//     placeholder host, still shows its load-error view, even with the
//     desktop's proxy pointed at a demo service: it trusts nothing of it;
//   - the demo's window is driven through its page's own controls with real
//     X input events (xdotool clicks and keys): a track plays, an equaliser
//     band moves the native effects status, a download reaches the saved
//     music, the login's code and session cookie arrive, a room answers a
//     media command.
// Screenshots of each go to the test output folder. The page is read by
// script only to find its controls and to see what it shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/harmonova_program.h"
#include "demo/demo_service.h"
#include "demo/demo_url_opener.h"
#include "platform/linux/gio_url_opener.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/webkit/webkit_gtk_web_view.h"
#include "platform/linux/xdg_directories.h"
#include "service_host.h"
#include "testing/linux/screen_image.h"
#include "testing/linux/web_view_fixture.h"
#include "testing/linux/window_test_support.h"
#include "testing/recording_url_handler.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;
using webkit_test::runFor;
using webkit_test::runUntil;
using window_test::text;

const std::filesystem::path kOutput = HARMONOVA_TEST_OUTPUT_DIR;
// The demo page's header, and the window's own background and accent (the
// load-error view's "Повторить").
constexpr std::uint32_t kPageHeader = 0x16241e;
constexpr std::uint32_t kWindowBackground = 0x0e1311;
constexpr std::uint32_t kAccent = 0x78d9a3;

// ---- Programs, the screen and X input ---------------------------------------

// Runs `argv` to its end while the GLib main context goes on (a program the
// test asks, playerctl, may need this process to answer it on the bus): its
// standard output, or nothing when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GErrorPtr error;
  GRef<GSubprocess> process =
      GRef<GSubprocess>::adopt(g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, outParam(error)));
  if (!process) return std::nullopt;
  struct Outcome {
    bool done = false;
    bool ok = false;
    std::string out;
  } outcome;
  g_subprocess_communicate_utf8_async(
      process.get(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& o = *static_cast<Outcome*>(data);
        GCharPtr out;
        o.ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, outParam(out), nullptr, nullptr) &&
               g_subprocess_get_successful(G_SUBPROCESS(source));
        if (out) o.out = out.get();
        o.done = true;
      },
      &outcome);
  while (!outcome.done) g_main_context_iteration(nullptr, TRUE);
  if (!outcome.ok) return std::nullopt;
  return outcome.out;
}

void xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ASSERT_TRUE(run(argv).has_value()) << argv[1];
}

// A program the test started; ended with SIGTERM, as the desktop ends it.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    g_auto(GStrv) env = g_get_environ();
    for (const auto& [name, value] : environment) env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GErrorPtr error;
    started_ =
        g_spawn_async(nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, outParam(error));
  }
  ~Program() { (void)end(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  [[nodiscard]] bool started() const { return started_; }

  // SIGTERM, then its exit status (-1 when it did not exit normally).
  int end() {
    if (!started_) return -1;
    started_ = false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  GPid pid_ = 0;
  bool started_ = false;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The visible top-level window titled "Harmonova", as the X server places it.
std::optional<Geometry> programWindow() {
  const std::optional<std::string> ids = run({"xdotool", "search", "--onlyvisible", "--name", "^Harmonova$"});
  if (!ids || ids->empty()) return std::nullopt;
  const std::string id = ids->substr(0, ids->find('\n'));
  const std::optional<std::string> shell = run({"xdotool", "getwindowgeometry", "--shell", id});
  if (!shell) return std::nullopt;
  Geometry g;
  std::sscanf(shell->c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &g.x, &g.y, &g.width, &g.height);
  return g;
}

// Polls the screen every 200 ms for up to `seconds` until `shows` holds for
// the program's window.
bool screenShows(const std::function<bool(const testing::ScreenImage&, const Geometry&)>& shows, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const std::optional<Geometry> window = programWindow(); window && shows(testing::ScreenImage::grab(), *window))
      return true;
    g_usleep(200'000);
  }
  return false;
}

bool demoPage(const testing::ScreenImage& screen, const Geometry& w) {
  return screen.at(w.x + 30, w.y + 10) == kPageHeader;
}

bool loadErrorView(const testing::ScreenImage& screen, const Geometry& w) {
  // The window's background where the page's header would be, and the
  // accent of the retry button.
  return screen.at(w.x + 30, w.y + 10) == kWindowBackground && screen.count(kAccent) > 500;
}

// The programs' behaviour these tests look for is that of a build with the
// placeholder host (CI's); a build for a real host starts `harmonova` instead.
bool placeholderHost() { return std::string_view(build::kServiceHost) == HARMONOVA_PLACEHOLDER_HOST; }

TEST(DemoProgram, TheRunScriptShowsTheDemoAndTheProgramItselfStillItsLoadError) {
  if (!placeholderHost()) GTEST_SKIP() << "built for the service host " << build::kServiceHost;
  // scripts/run, as a newcomer starts it, on this build (configured with the
  // placeholder host, as CI configures it).
  const auto started = std::chrono::steady_clock::now();
  Program demo({std::string(HARMONOVA_SOURCE_DIR) + "/scripts/run"}, {{"HARMONOVA_BUILD_DIR", HARMONOVA_BUILD_DIR}});
  ASSERT_TRUE(demo.started());
  ASSERT_TRUE(screenShows(demoPage, 90));
  const double shownAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("The demo page was on the screen %.1f s after scripts/run started.\n", shownAfter);
  EXPECT_TRUE(testing::ScreenImage::grab().save(kOutput / "run-demo.png"));
  EXPECT_EQ(demo.end(), 0);

  // `harmonova` itself, with the desktop's proxy pointed at a demo service:
  // the service's certificate is refused, so the load-error view shows.
  DemoService service({.cacheDirectory = xdg::cacheHome() / "harmonova-demo"});  // the tracks the demo made
  Program program({HARMONOVA_PROGRAM}, {{"https_proxy", service.proxyUrl()}, {"HTTPS_PROXY", service.proxyUrl()}});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(screenShows(loadErrorView, 60));
  EXPECT_TRUE(testing::ScreenImage::grab().save(kOutput / "run-program-load-error.png"));
  EXPECT_GE(service.proxyTunnels(), 1u);  // it did come to the demo service
  EXPECT_EQ(program.end(), 0);
}

// ---- The demo's window in this process --------------------------------------

// Evaluates `script` in the page and returns its result as text.
std::string evaluate(WebKitWebView* view, const std::string& script) {
  std::optional<std::string> result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto& out = *static_cast<std::optional<std::string>*>(data);
        GRef<JSCValue> value =
            GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr));
        GCharPtr text(value ? jsc_value_to_string(value.get()) : g_strdup(""));
        out = text.get();
      },
      &result);
  EXPECT_TRUE(runUntil([&] { return result.has_value(); }));
  return result.value_or("");
}

// The X window of a GTK window, and where in it a widget's point lies.
struct Spot {
  unsigned long window = 0;
  int x = 0, y = 0;
};

Spot spotOf(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  const graphene_point_t from = GRAPHENE_POINT_INIT(float(x), float(y));
  graphene_point_t point;
  EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &from, &point));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(native, &sx, &sy);
  return {testing::xWindowOf(native), int(point.x + sx), int(point.y + sy)};
}

void clickAt(const Spot& spot) {
  xdotool({"mousemove", "--window", std::to_string(spot.window), std::to_string(spot.x), std::to_string(spot.y),
           "click", "1"});
}

void clickWidget(GtkWidget* widget) {
  clickAt(spotOf(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0));
}

class DemoWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(); }

  DemoWindowTest()
      : browser_(std::getenv("XDG_DATA_HOME"), std::getenv("XDG_CONFIG_HOME")),
        service_(
            std::make_unique<DemoService>(DemoService::Options{.cacheDirectory = xdg::cacheHome() / "harmonova-demo"})),
        opener_(*service_, desktop_) {}

  ~DemoWindowTest() override { program_.reset(); }

  // Starts a program as the desktop does: registered, then activated. A
  // second program in this process takes another application id: the first
  // one's application object outlives it here with its exports on the bus.
  void start(ProgramOptions options, const char* applicationId = nullptr) {
    program_ = std::make_unique<HarmonovaProgram>(options);
    HarmonovaApp& app = program_->app();
    if (applicationId) g_application_set_application_id(G_APPLICATION(app.application()), applicationId);
    GErrorPtr error;
    ASSERT_TRUE(g_application_register(G_APPLICATION(app.application()), nullptr, outParam(error)))
        << (error ? error->message : "");
    g_application_activate(G_APPLICATION(app.application()));
    ASSERT_NE(app.shell(), nullptr);
  }
  void startDemo() {
    start({.route = ServiceRoute{.proxyUrl = service_->proxyUrl(),
                                 .connectTo = service_->connectTo(),
                                 .certificate = service_->certificateFile()},
           .browser = &opener_});
    ASSERT_TRUE(runUntil([&] { return !*shell().loading() && page("document.body.dataset.ready") == "true"; }));
    ASSERT_EQ(*shell().loadError(), "");
    runFor(0.3);  // laid out and drawn
  }

  AppShell& shell() { return *program_->app().shell(); }
  GtkWindow* window() { return program_->app().window(); }
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(static_cast<WebKitGtkWebView&>(shell().webView()).widget()); }
  std::string page(const std::string& script) { return evaluate(view(), script); }

  // A real click on the page's element `id` (at `share` of its width).
  void clickPage(const std::string& id, double share = 0.5) {
    const std::string rect = page("(() => { const r = document.getElementById('" + id +
                                  "').getBoundingClientRect(); return r.left + ' ' + r.top + ' ' + r.width + ' ' + "
                                  "r.height; })()");
    double left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(rect.c_str(), "%lf %lf %lf %lf", &left, &top, &width, &height), 4) << id;
    clickAt(spotOf(GTK_WIDGET(view()), left + width * share, top + height / 2));
  }

  // The screen as it shows now.
  static void screenshot(const std::string& name) {
    runFor(0.3);  // drawn
    EXPECT_TRUE(testing::ScreenImage::grab().save(kOutput / name));
  }

  testing::RecordingUrlHandler browser_;
  std::unique_ptr<DemoService> service_;
  GioUrlOpener desktop_;
  DemoUrlOpener opener_;
  std::unique_ptr<HarmonovaProgram> program_;
};

std::string mpris(const std::string& what) { return run({"playerctl", "-p", "harmonova", what}).value_or(""); }
std::string mprisTitle() { return run({"playerctl", "-p", "harmonova", "metadata", "title"}).value_or(""); }

TEST_F(DemoWindowTest, ThePagesOwnControlsDriveTheNativeSide) {
  if (!placeholderHost()) GTEST_SKIP() << "built for the service host " << build::kServiceHost;
  startDemo();
  screenshot("demo-page.png");
  NativePlayer& player = shell().player();

  // Play the first track: resolved through the catalog, prepared, played.
  clickPage("track-play-0");
  ASSERT_TRUE(runUntil([&] { return *player.state() == "playing" && *player.playbackPosition() > 1.0; }, 30))
      << *player.state() << " " << *player.error();
  EXPECT_EQ(player.current().get()->title(), "Первый снег");
  ASSERT_TRUE(runUntil([&] { return mpris("status") == "Playing\n"; }));
  const double before = *player.playbackPosition();
  ASSERT_TRUE(runUntil([&] { return *player.playbackPosition() > before + 1; }));
  EXPECT_EQ(page("document.getElementById('now-title').textContent"), "Первый снег");

  // The effects: switched on, then one band moved with the mouse and nudged
  // with the keyboard; the native status reports each.
  clickPage("eq-enabled");
  ASSERT_TRUE(runUntil([&] { return page("document.getElementById('effects-state').dataset.state") == "applied"; }));
  clickPage("eq-band-2", 0.75);
  xdotool({"key", "--delay", "100", "End", "Left", "Left"});
  ASSERT_TRUE(runUntil([&] {
    return page("document.getElementById('effects-bands').dataset.gains") == "0 0 10 0 0" &&
           page("document.getElementById('effects-state').dataset.state") == "applied";
  })) << page("document.getElementById('effects-bands').dataset.gains")
      << " at " << page("document.getElementById('effects-revision').textContent");
  EXPECT_EQ(page("document.getElementById('effects-revision').dataset.applied"), "5");
  screenshot("demo-effects.png");

  // Save the second track in the offline library.
  clickPage("track-download-1");
  ASSERT_TRUE(runUntil(
      [&] {
        const std::vector<SavedTrack>& saved = *player.tracks();
        return std::any_of(saved.begin(), saved.end(), [](const SavedTrack& t) { return t.id() == "810002"; });
      },
      30))
      << page("document.getElementById('download-state').textContent");
  ASSERT_TRUE(runUntil([&] { return page("document.getElementById('library-810002') !== null") == "true"; }));

  // Sign in: the sheet shows the code; its button hands the confirmation page
  // to the browser, where the person approves it.
  clickPage("sign-in");
  const LoginSheet& sheet = program_->app().screen()->loginSheet();
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_visible(sheet.parts().code); }));
  runFor(0.3);
  const std::string code = text(sheet.parts().code);
  EXPECT_EQ(code, shell().login().code());
  EXPECT_EQ(code.size(), 12u);
  screenshot("demo-login.png");
  clickWidget(sheet.parts().openBrowser);
  ASSERT_TRUE(runUntil([&] { return !browser_.opened().empty(); }));
  const std::string confirmation = browser_.opened().front();
  ASSERT_TRUE(confirmation.starts_with("http://127.0.0.1:")) << confirmation;
  httplib::Client local(confirmation.substr(0, confirmation.find('/', 7)));
  const httplib::Result shown = local.Get(confirmation.substr(confirmation.find('/', 7)));
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->body.find("<body data-state=\"waiting\">"), std::string::npos);
  EXPECT_NE(shown->body.find(code), std::string::npos);
  const httplib::Result approved = local.Post("/connect/approve", "code=" + code, "application/x-www-form-urlencoded");
  ASSERT_TRUE(approved);
  EXPECT_NE(approved->body.find("<body data-state=\"approved\">"), std::string::npos);
  ASSERT_TRUE(runUntil([&] { return !shell().login().presented(); }, 20)) << shell().login().status();
  EXPECT_EQ(shell().login().status(), "Аккаунт подключён");
  const std::vector<HttpCookie> cookies = webkit_test::allCookies(*shell().webView().cookieStore());
  EXPECT_TRUE(std::any_of(cookies.begin(), cookies.end(), [](const HttpCookie& c) {
    return c.name == "__Host-hn_session" && c.secure && c.httpOnly && c.value.size() == 43;
  }));
  ASSERT_TRUE(
      runUntil([&] { return page("document.getElementById('account-state').dataset.authenticated") == "true"; }));

  // A room of the page's own takes playback; the desktop's "next" becomes a
  // room command, which the page carries out and answers.
  clickPage("room-start");
  ASSERT_TRUE(runUntil([&] { return player.hasRoomOwner() && mprisTitle() == "Первый снег\n"; }));
  ASSERT_TRUE(run({"playerctl", "-p", "harmonova", "next"}).has_value());
  ASSERT_TRUE(runUntil([&] { return mprisTitle() == "Ночной трамвай\n"; }));
  EXPECT_EQ(page("document.getElementById('room-log').dataset.answered"), "1");
  screenshot("demo-room.png");
  clickPage("room-stop");
  ASSERT_TRUE(runUntil([&] { return !player.hasRoomOwner(); }));

  // `harmonova` itself on the same files: the load-error view, whose saved
  // music holds the track the demo downloaded.
  program_.reset();
  start({}, "org.harmonova.HarmonovaAgain");
  ASSERT_TRUE(runUntil([&] { return *shell().loadError() == AppShell::loadFailedText; }, 30));
  runFor(0.3);
  screenshot("program-load-error.png");
  clickWidget(program_->app().screen()->root().parts().savedMusic);
  ASSERT_TRUE(runUntil([&] { return *shell().offline() && *shell().offlineReady(); }));
  runFor(0.3);
  const std::vector<OfflineScreenView::Row>& rows = program_->app().screen()->offline().rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0].title), "Ночной трамвай");
  screenshot("program-saved-music.png");
}

}  // namespace
}  // namespace harmonova
