// The program as a desktop user gets it: `cmake --install` of this build into a
// temporary DESTDIR, then the installed binary started with nothing of the
// build tree in reach, under the test's own X server and session bus, on the
// test web application (routed there through the environment: its proxy, its
// certificate trusted for the service host alone). Keys are pressed
// with xdotool (XTEST), the media controls called over D-Bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "testing/linux/web_view_fixture.h"
#include "testing/temporary_directory.h"
#include "testing/test_web_app.h"

namespace harmonova {
namespace {

using webkit_test::runUntil;

constexpr const char* kPrefix = "/usr";
constexpr const char* kBusName = "org.mpris.MediaPlayer2.harmonova";

struct Output {
  int status = -1;  // the exit status, or -1 when the command did not exit normally
  std::string out;
};

// A launcher of processes with the test's environment and `environment`
// ("NAME=value" each) on top.
GRef<GSubprocessLauncher> launcher(GSubprocessFlags flags, const std::vector<std::string>& environment) {
  GRef<GSubprocessLauncher> launcher = GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
  for (const std::string& variable : environment) {
    const std::size_t equals = variable.find('=');
    g_subprocess_launcher_setenv(launcher.get(), variable.substr(0, equals).c_str(),
                                 variable.substr(equals + 1).c_str(), TRUE);
  }
  return launcher;
}

// Runs a command to its end; stderr goes to the test's.
Output command(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) {
  const GRef<GSubprocessLauncher> starter = launcher(G_SUBPROCESS_FLAGS_STDOUT_PIPE, environment);
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GErrorPtr error;
  const GRef<GSubprocess> process =
      GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(starter.get(), args.data(), outParam(error)));
  if (!process) {
    ADD_FAILURE() << argv[0] << ": " << error->message;
    return {};
  }
  GCharPtr out;
  g_subprocess_communicate_utf8(process.get(), nullptr, nullptr, outParam(out), nullptr, nullptr);
  Output result;
  if (out) result.out = out.get();
  if (g_subprocess_get_if_exited(process.get())) result.status = g_subprocess_get_exit_status(process.get());
  return result;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The installed program, running: its stderr goes to a file (a pipe nobody
// reads could stall it). Stopped with SIGKILL if the test leaves it running.
class Running {
 public:
  Running(const std::filesystem::path& binary, const std::vector<std::string>& environment,
          const std::filesystem::path& stderrFile) {
    const GRef<GSubprocessLauncher> starter = launcher(G_SUBPROCESS_FLAGS_NONE, environment);
    g_subprocess_launcher_set_stderr_file_path(starter.get(), stderrFile.c_str());
    const char* argv[] = {binary.c_str(), nullptr};
    GErrorPtr error;
    process_ = GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(starter.get(), argv, outParam(error)));
    if (!process_) ADD_FAILURE() << error->message;
  }
  ~Running() {
    if (process_ && !exitStatus(0)) {
      g_subprocess_force_exit(process_.get());
      (void)exitStatus(10);
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // The exit status once the program has ended, within `seconds`.
  std::optional<int> exitStatus(double seconds) {
    if (!process_) return std::nullopt;
    if (!waiting_) {
      waiting_ = true;
      g_subprocess_wait_async(
          process_.get(), nullptr,
          [](GObject*, GAsyncResult*, gpointer ended) { *static_cast<bool*>(ended) = true; }, &ended_);
    }
    if (!runUntil([&] { return ended_; }, seconds)) return std::nullopt;
    return g_subprocess_get_if_exited(process_.get()) ? g_subprocess_get_exit_status(process_.get()) : -1;
  }

 private:
  GRef<GSubprocess> process_;
  bool waiting_ = false;
  // Outlives the wait: the process is waited for before the object goes.
  bool ended_ = false;
};

class InstalledProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Output install = command({HARMONOVA_CMAKE, "--install", HARMONOVA_BUILD_DIR, "--prefix", kPrefix},
                                   {"DESTDIR=" + destdir_.path().string()});
    ASSERT_EQ(install.status, 0) << install.out;
  }

  std::filesystem::path installed(const std::string& path) const {
    return destdir_.path() / (std::string(kPrefix).substr(1) + "/" + path);
  }
  std::filesystem::path binary() const { return installed(HARMONOVA_INSTALL_BINDIR "/harmonova"); }
  std::filesystem::path extension() const {
    return installed(HARMONOVA_INSTALL_EXTENSIONS_DIR "/" HARMONOVA_WEB_PROCESS_EXTENSION_MODULE);
  }

  // What the program's environment adds: the installation's data (its icon)
  // among the desktop's, and the route to the test web application.
  std::vector<std::string> environment() {
    return {"XDG_DATA_DIRS=" + installed(HARMONOVA_INSTALL_DATADIR).string() + ":/usr/share",
            "HARMONOVA_SERVICE_PROXY=" + web_.proxy().url(),
            "HARMONOVA_SERVICE_CONNECT_TO=" + web_.service().connectTo(),
            "HARMONOVA_SERVICE_CERTIFICATE=" + web_.service().certificateFile().string()};
  }

  std::unique_ptr<Running> start() {
    return std::make_unique<Running>(binary(), environment(), directory_.path() / "stderr.txt");
  }
  std::string programErrors() const { return readFile(directory_.path() / "stderr.txt"); }

  // The X window of the program's main window once it is shown, as xdotool names it.
  static std::string shownWindow() {
    const Output found =
        command({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Harmonova$"});
    return found.out.substr(0, found.out.find('\n'));
  }

  static GRef<GDBusConnection> bus() {
    return GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }

  // A property of the media controls' root object, printed as GVariant text.
  static std::string mediaControlsProperty(const char* name) {
    GErrorPtr error;
    const GOwned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus().get(), kBusName, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.mpris.MediaPlayer2", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, outParam(error)));
    if (!reply) return error->message;
    const GOwned<GVariant, g_variant_unref> value(g_variant_get_child_value(reply.get(), 0));
    const GOwned<GVariant, g_variant_unref> inner(g_variant_get_variant(value.get()));
    return GCharPtr(g_variant_print(inner.get(), FALSE)).get();
  }

  testing::TemporaryDirectory destdir_;
  testing::TemporaryDirectory directory_;
  testing::TestWebApp web_;
};

TEST_F(InstalledProgramTest, InstalledFilesAreWhereTheDesktopLooksAndPassItsValidators) {
  const std::string id = build::kApplicationId;
  const std::filesystem::path desktopEntry = installed(HARMONOVA_INSTALL_DATADIR "/applications/" + id + ".desktop");
  const std::filesystem::path metainfo = installed(HARMONOVA_INSTALL_DATADIR "/metainfo/" + id + ".metainfo.xml");
  for (const std::filesystem::path& file :
       {binary(), extension(), desktopEntry, metainfo,
        installed(HARMONOVA_INSTALL_DATADIR "/icons/hicolor/scalable/apps/" + id + ".svg"),
        installed(HARMONOVA_INSTALL_DATADIR "/icons/hicolor/symbolic/apps/" + id + "-symbolic.svg")}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
  }
  const Output desktop = command({"desktop-file-validate", desktopEntry.string()});
  EXPECT_EQ(desktop.status, 0) << desktop.out;
  const Output appstream = command({"appstreamcli", "validate", "--no-net", metainfo.string()});
  EXPECT_EQ(appstream.status, 0) << appstream.out;
}

TEST_F(InstalledProgramTest, VersionAndHelp) {
  const Output version = command({binary().string(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("Harmonova ") + build::kVersion + "\n");
  const Output help = command({binary().string(), "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Ctrl+Q"), std::string::npos) << help.out;
}

// A page message goes through the installed extension to the player, whose
// answer comes back as a page event; the window wears the installed icon.
TEST_F(InstalledProgramTest, ThePageReachesThePlayerThroughTheInstalledExtension) {
  std::string page = readFile(std::filesystem::path(HARMONOVA_TEST_WEB_APP_DIR) / "app.html");
  page.replace(page.find("</body>"), 7, R"(<script>
window.addEventListener('harmonova:capabilities', () => harmonovaTest.post({action: 'rate', value: 1.5}), {once: true});
</script></body>)");
  web_.service().on("/app/", testing::TestReply::bytes(page, "text/html; charset=utf-8"));
  const std::unique_ptr<Running> program = start();
  auto rateHeard = [&] {
    for (const Json& detail : webkit_test::pageEvents(web_, "playback"))
      if (detail.value("rate", 0.0) == 1.5) return true;
    return false;
  };
  ASSERT_TRUE(runUntil(rateHeard, 60)) << programErrors();

  const std::string window = shownWindow();
  ASSERT_FALSE(window.empty());
  const Output icon = command({"xprop", "-id", window, "_NET_WM_ICON"});
  EXPECT_EQ(icon.out.rfind("_NET_WM_ICON(CARDINAL) = ", 0), 0u) << icon.out;
}

TEST_F(InstalledProgramTest, WithoutItsExtensionTheProgramSaysWhereItLooked) {
  ASSERT_TRUE(std::filesystem::remove(extension()));
  const std::unique_ptr<Running> program = start();
  EXPECT_EQ(program->exitStatus(60), 1);
  const std::string errors = programErrors();
  EXPECT_NE(errors.find("the web process extension is missing: " + extension().string()), std::string::npos)
      << errors;
  EXPECT_TRUE(webkit_test::pageReports(web_, "loaded").empty());
}

// The desktop's media widget names the desktop entry and brings the window
// forward: with no window manager on the test's X server, presenting raises
// the window and gives it the keyboard focus, which is moved away first.
TEST_F(InstalledProgramTest, MediaControlsNameTheDesktopEntryAndRaiseTheWindow) {
  const std::unique_ptr<Running> program = start();
  const std::string window = shownWindow();
  ASSERT_FALSE(window.empty()) << programErrors();
  EXPECT_EQ(mediaControlsProperty("DesktopEntry"), std::string("'") + build::kApplicationId + "'");
  EXPECT_EQ(mediaControlsProperty("CanRaise"), "true");

  const std::string root = command({"xdotool", "search", "--maxdepth", "0", "--name", ""}).out;
  ASSERT_EQ(command({"xdotool", "windowfocus", "--sync", root.substr(0, root.find('\n'))}).status, 0);
  auto focused = [] {
    const std::string out = command({"xdotool", "getwindowfocus"}).out;
    return out.substr(0, out.find('\n'));
  };
  ASSERT_NE(focused(), window);
  GErrorPtr error;
  const GOwned<GVariant, g_variant_unref> raised(g_dbus_connection_call_sync(
      bus().get(), kBusName, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "Raise", nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, outParam(error)));
  ASSERT_TRUE(raised) << error->message;
  EXPECT_TRUE(runUntil([&] { return focused() == window; }, 20));
}

// Keys that end the program, pressed in its window.
TEST_F(InstalledProgramTest, CtrlQAndCtrlWEndTheProgram) {
  for (const char* keys : {"ctrl+q", "ctrl+w"}) {
    const std::unique_ptr<Running> program = start();
    const std::string window = shownWindow();
    ASSERT_FALSE(window.empty()) << programErrors();
    EXPECT_EQ(command({"xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", keys}).status, 0);
    EXPECT_EQ(program->exitStatus(60), 0) << keys << "\n" << programErrors();
  }
}

}  // namespace
}  // namespace harmonova
