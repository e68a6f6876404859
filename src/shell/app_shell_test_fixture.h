// The fixture of the shell's tests: one AppShell over the shared fakes (its
// real player and login included), in virtual time on the manual loop, with
// the page's side played by the fake web view.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "policy/media_policy.h"
#include "policy/saved_track.h"
#include "shell/app_shell.h"
#include "testing/fake_application_state.h"
#include "testing/fake_cookie_store.h"
#include "testing/fake_document_picker.h"
#include "testing/fake_file_share.h"
#include "testing/fake_player_platform.h"
#include "testing/fake_share_files.h"
#include "testing/fake_sheet_presenter.h"
#include "testing/fake_url_opener.h"
#include "testing/fake_web_view.h"

namespace harmonova::testing {

inline const std::string kOrigin = MediaPolicy::origin().text();
inline const std::string kApp = kOrigin + "/app/";
inline const std::string kClient = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kOtherClient = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// A profile document the profile export accepts.
inline const std::string kProfileDocument =
    R"({"format":"harmonova-profile","version":1,"exportedAt":null,"music":{},"wave":{},"tools":{}})";

// One page event as the page received it.
struct PageEventSeen {
  std::string name;
  Json detail;
  friend bool operator==(const PageEventSeen&, const PageEventSeen&) = default;
};

// Everything a page message could change that the page or the screens can see.
struct ShellSnapshot {
  Json player;
  Json shell;
  std::vector<std::string> scripts;
  std::size_t loads;
  std::vector<std::string> systemPlayerCalls;
  bool loginShown;
  int pickers;
  std::size_t shares;
  friend bool operator==(const ShellSnapshot&, const ShellSnapshot&) = default;
};

// A resolved stream of the catalog, playable at once.
inline Json streamObject(const std::string& id = "123") {
  return Json{{"id", id},
              {"title", "Song " + id},
              {"artist", "Band"},
              {"audioUrl", kOrigin + "/music/audio/" + id + "/0123456789abcdef01234567.mp3"},
              {"duration", 200},
              {"url", "https://soundcloud.com/band/song-" + id}};
}

// One shell over its fakes; tests that need several build several.
struct ShellRig : FakePlayerPlatform {
  // A login the shell starts waits for the service for ever: the shell's
  // tests look at the sheet, not at the flow.
  ShellRig() {
    for (int i = 0; i < 8; ++i) {
      http.reply(kOrigin + "/api/desktop/start", {.status = 200, .delay = std::chrono::hours(24)});
    }
  }
  // The shell goes first: it holds the player, the view and their
  // registrations, and its going cancels every transfer (the login's, the
  // player's); they end before the fakes do.
  ~ShellRig() {
    shell.reset();
    endWorkerJobs();
  }

  ShellPlatform platform() {
    return ShellPlatform{
        .player = FakePlayerPlatform::platform(),
        .urlOpener = urlOpener,
        .webViews = webViews,
        .application = application,
        .sheets = sheets,
        .documentPicker = picker,
        .fileShare = fileShare,
        .shareFiles = shareFiles,
    };
  }

  // Builds the shell as at start-up; its first load is in flight.
  AppShell& start() {
    shell = std::make_unique<AppShell>(platform());
    loop.runUntilIdle();
    return *shell;
  }

  [[nodiscard]] FakeWebView& view() const { return webViews.view(); }

  // Builds the shell and lets the web application finish loading.
  AppShell& startLoaded() {
    start();
    view().complete(view().loads().back().id);
    loop.runUntilIdle();
    return *shell;
  }

  // Posts `body` as the page would, from the main frame of the app page (or
  // `frame`), and lets everything it starts settle.
  void post(const Json& body, std::optional<ScriptFrame> frame = std::nullopt) {
    view().postScriptMessage(body.dump(), frame.value_or(FakeWebView::frame(kApp)));
    loop.runUntilIdle();
  }
  // A message with the identity of `client` at request `request`.
  static Json message(std::string action, Json fields = Json::object(), const std::string& client = kClient,
                      std::int64_t request = 1) {
    Json out{{"action", std::move(action)}, {"clientId", client}, {"requestId", request}};
    for (const auto& [key, value] : fields.items()) out[key] = value;
    return out;
  }
  // An "exportProfile" message of a valid profile document from kClient.
  static Json exportMessage(const std::string& operation, std::int64_t request = 1) {
    return message("exportProfile",
                   {{"json", kProfileDocument},
                    {"filename", "Harmonova-profile-2026-01-31.json"},
                    {"operationId", operation}},
                   kClient, request);
  }
  // Binds kClient through a "queue" handshake at request 1.
  void handshake() {
    post(message("queue", {{"tracks", Json::array()}, {"index", -1}, {"repeat", "off"}, {"shuffle", false},
                           {"handshake", true}}));
  }

  // The page events the page received so far, read back from the scripts the
  // view evaluated.
  [[nodiscard]] std::vector<PageEventSeen> pageEvents() const {
    std::vector<PageEventSeen> out;
    const std::string head = "window.dispatchEvent(new CustomEvent('harmonova:";
    for (const std::string& script : webViews.view().scripts()) {
      if (script.rfind(head, 0) != 0) continue;
      const std::size_t nameEnd = script.find("',{detail:", head.size());
      const std::string json = script.substr(nameEnd + 10, script.size() - nameEnd - 10 - 4);
      out.push_back({script.substr(head.size(), nameEnd - head.size()), *parseJson(json, 512)});
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> pageEventNames() const {
    std::vector<std::string> out;
    for (const PageEventSeen& e : pageEvents()) out.push_back(e.name);
    return out;
  }
  [[nodiscard]] std::vector<Json> pageEvents(const std::string& name) const {
    std::vector<Json> out;
    for (const PageEventSeen& e : pageEvents()) {
      if (e.name == name) out.push_back(e.detail);
    }
    return out;
  }

  // What the running shell shows now.
  [[nodiscard]] ShellSnapshot snapshot() const {
    NativePlayer& p = shell->player();
    Json tracks = Json::array();
    for (const SavedTrack& t : *p.tracks()) tracks.push_back(t.object());
    return ShellSnapshot{
        .player = {{"tracks", tracks},
                   {"current", p.current()->has_value() ? (*p.current())->object() : Json()},
                   {"state", *p.state()},
                   {"error", *p.error()},
                   {"position", *p.playbackPosition()},
                   {"duration", *p.playbackDuration()},
                   {"capabilities", p.capabilities()}},
        .shell = {{"loadError", *shell->loadError()},
                  {"loading", *shell->loading()},
                  {"offline", *shell->offline()},
                  {"offlineReady", *shell->offlineReady()},
                  {"offlineError", *shell->offlineError()}},
        .scripts = view().scripts(),
        .loads = view().loads().size(),
        .systemPlayerCalls = systemPlayer.calls(),
        .loginShown = shell->login().presented(),
        .pickers = picker.presentations(),
        .shares = fileShare.offered().size(),
    };
  }

  FakeUrlOpener urlOpener;
  std::shared_ptr<FakeCookieStore> cookies = std::make_shared<FakeCookieStore>(loop, wallClock);
  FakeWebViewFactory webViews{loop, cookies};
  FakeApplicationState application{loop};
  FakeSheetPresenter sheets;
  FakeDocumentPicker picker{loop, sheets};
  FakeFileShare fileShare{loop, sheets};
  FakeShareFiles shareFiles;
  std::unique_ptr<AppShell> shell;
};

// A "roomOwner" message from `client` at `request`: an active room of epoch 1.
inline Json roomMessage(const std::string& client = kClient, std::int64_t request = 1) {
  return ShellRig::message("roomOwner", roomSnapshot(), client, request);
}

class AppShellTest : public ::testing::Test, protected ShellRig {};

}  // namespace harmonova::testing
