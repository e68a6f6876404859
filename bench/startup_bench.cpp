// Start-up: the program beside a bare WebKitGTK view (bare_web_view_peer,
// built here), each started as a user starts it, in the same X server, on
// the test web application (through its proxy, the service's certificate
// trusted for the service host alone), one launch after the other, alternating.
//
// First window: from the launch until the X server maps the process's first
// top-level window (MapNotify on the root window). First page: from the
// launch until the page's "loaded" report reaches the test service (its
// script ran). Fresh: a launch with new XDG directories (no caches, no
// GStreamer registry, no WebKit data); warm: the next launch with the same.
// Prints min / median / max over the runs and ours ÷ bare view of the medians.
//
//   startup_bench [runs]      (default 5)
//
// Needs a display and a session bus: scripts/bench runs it under testing/headless.
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "service_host.h"
#include "testing/temporary_directory.h"
#include "testing/test_web_app.h"

namespace {

using Clock = std::chrono::steady_clock;
using harmonova::GErrorPtr;
using harmonova::GRef;
using harmonova::outParam;

const std::string kApp = std::string("https://") + harmonova::build::kServiceHost + "/app/";

struct Launch {
  double firstWindow = 0;  // milliseconds
  double firstPage = 0;
};

class Bench {
 public:
  Bench() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("no X display");
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    web_.service().on("/test/report", [this](const harmonova::testing::TestRequest& request) {
      if (request.body.find("\"what\":\"loaded\"") != std::string::npos) {
        loadedAt_.store(Clock::now().time_since_epoch().count());
      }
      return harmonova::testing::TestReply::json(200, "{}");
    });
  }
  ~Bench() { XCloseDisplay(display_); }

  // One launch of `argv` with the profile in `profile`; stopped with SIGTERM once its page has loaded.
  std::optional<Launch> launch(const std::vector<std::string>& argv, const std::filesystem::path& profile) {
    const GRef<GSubprocessLauncher> launcher =
        GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    const std::pair<const char*, const char*> directories[] = {
        {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, folder] : directories) {
      std::filesystem::create_directories(profile / folder);
      g_subprocess_launcher_setenv(launcher.get(), variable, (profile / folder).c_str(), TRUE);
    }
    // Each process finds (or builds) GStreamer's registry in its own cache.
    g_subprocess_launcher_unsetenv(launcher.get(), "GST_REGISTRY");
    g_subprocess_launcher_unsetenv(launcher.get(), "GST_REGISTRY_UPDATE");
    g_subprocess_launcher_setenv(launcher.get(), "HARMONOVA_SERVICE_PROXY", web_.proxy().url().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "HARMONOVA_SERVICE_CONNECT_TO", web_.service().connectTo().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "HARMONOVA_SERVICE_CERTIFICATE",
                                 web_.service().certificateFile().c_str(), TRUE);
    std::vector<const char*> args;
    for (const std::string& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);

    drainEvents();
    loadedAt_.store(0);
    const Clock::time_point start = Clock::now();
    GErrorPtr error;
    const GRef<GSubprocess> process =
        GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), args.data(), outParam(error)));
    if (!process) throw std::runtime_error(error->message);
    std::optional<Launch> result;
    const std::optional<Clock::time_point> mapped = firstMap(start + std::chrono::seconds(60));
    while (mapped && loadedAt_.load() == 0 && Clock::now() < start + std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mapped && loadedAt_.load() != 0) {
      const Clock::time_point loaded{Clock::duration(loadedAt_.load())};
      result = Launch{milliseconds(*mapped - start), milliseconds(loaded - start)};
    }
    g_subprocess_send_signal(process.get(), SIGTERM);
    g_subprocess_wait(process.get(), nullptr, nullptr);
    return result;
  }

  // The bare view's arguments after the URL: the same proxy and certificate.
  std::vector<std::string> bareRoute() {
    return {web_.proxy().url(),
            std::string(harmonova::build::kServiceHost) + "=" + web_.service().certificateFile().string()};
  }

 private:
  static double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

  void drainEvents() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // When the X server mapped a new top-level window that is not an override-redirect popup.
  std::optional<Clock::time_point> firstMap(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect) return Clock::now();
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 50);
    }
    return std::nullopt;
  }

  Display* display_;
  harmonova::testing::TestWebApp web_;
  std::atomic<Clock::rep> loadedAt_{0};
};

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Bench bench;
  // name -> values, for "ours"/"bare" x "window"/"page" x "fresh"/"warm".
  std::map<std::string, std::vector<double>> values;
  for (int run = 0; run < runs; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours = (run + turn) % 2 == 0;
      std::vector<std::string> command;
      if (ours) {
        command = {HARMONOVA_PROGRAM};
      } else {
        command = {HARMONOVA_BARE_WEB_VIEW_PEER, kApp};
        for (const std::string& a : bench.bareRoute()) command.push_back(a);
      }
      harmonova::testing::TemporaryDirectory profile;
      for (const char* start : {"fresh", "warm"}) {
        const std::optional<Launch> launch = bench.launch(command, profile.path());
        if (!launch) {
          std::fprintf(stderr, "%s (%s): no window or no page within 60 s\n", command[0].c_str(), start);
          return 1;
        }
        const std::string who = ours ? "ours" : "bare";
        values[who + " window " + start].push_back(launch->firstWindow);
        values[who + " page " + start].push_back(launch->firstPage);
      }
    }
  }
  std::printf("Start-up over %d runs, milliseconds (min / median / max)\n", runs);
  std::printf("%-22s %-24s %-24s %s\n", "", "ours", "bare view", "ours / bare view");
  for (const char* start : {"fresh", "warm"}) {
    for (const char* what : {"window", "page"}) {
      const Spread o = spread(values[std::string("ours ") + what + " " + start]);
      const Spread b = spread(values[std::string("bare ") + what + " " + start]);
      const std::string label = std::string("first ") + what + ", " + start;
      std::printf("%-22s %6.0f / %6.0f / %6.0f   %6.0f / %6.0f / %6.0f   %.2f\n", label.c_str(), o.min, o.median,
                  o.max, b.min, b.median, b.max, o.median / b.median);
    }
  }
  return 0;
}
