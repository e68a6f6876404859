// AppShell: the application as the user meets it. It owns the one web view
// that shows the service's web application and the three long-lived native
// controllers (the player, the login, the profile share), and it is at once:
// - the web view's delegate: the navigation policy and the load lifecycle;
// - the bridge: every message the page posts is checked and dispatched here;
// - the one way native events reach the page (held back while it cannot take
//   them, sent on foreground());
// - the switch to the native offline screen and back, and the audio picker;
// - the published state the root screen draws.
//
//   AppShell shell(platform);   // builds everything and loads the web application
//   shell.foreground();         // whenever the window becomes active again
//
// Its implementation is split by concern: construction, loading and the
// navigation callbacks (app_shell.cpp), page events (_events), the bridge
// (_bridge), the offline switch and the audio picker (_offline).
//
// Main loop only. The platform objects must outlive the shell. Destroying the
// shell sends nothing and cancels its own tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "login/account_login.h"
#include "platform/web_view.h"
#include "player/native_player.h"
#include "player/published.h"
#include "policy/saved_track.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "shell/bridge_message.h"
#include "shell/held_page_events.h"
#include "shell/native_profile_share.h"
#include "shell/shell_platform.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class AppShell final : private WebViewDelegate {
 public:
  // The texts of a failed load, of a lost page (online and offline) and of a
  // failed handoff, as the root screen and the offline screen show them.
  static constexpr const char* loadFailedText =
      "Не удалось загрузить Harmonova. Проверь соединение или открой сохранённую музыку.";
  static constexpr const char* pageLostText =
      "Экран приложения был выгружен системой. Открой его снова; музыка продолжает играть.";
  static constexpr const char* offlineLostText = "Не удалось закрыть экран музыки. Повтори попытку.";
  static constexpr const char* handoffFailedText = "Управление музыкой изменилось. Открой сохранённую музыку снова.";

  // Builds, in this order, the player (with the standard defaults), the login,
  // the profile share and the web view (configured once), installs the three
  // event sinks and loads the web application.
  explicit AppShell(ShellPlatform platform);
  ~AppShell() override;
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  [[nodiscard]] NativePlayer& player() noexcept { return player_; }
  [[nodiscard]] AccountLogin& login() noexcept { return login_; }
  [[nodiscard]] NativeProfileShare& profileShare() noexcept { return profileShare_; }
  // The one web view, never replaced.
  [[nodiscard]] WebView& webView() noexcept { return *webView_; }

  // Published state of the root screen; each tells its observers of every
  // assignment before it happens.
  // The text of a failed load or of a lost page; "" for none.
  [[nodiscard]] const Published<std::string>& loadError() const noexcept { return loadError_; }
  // The web application is loading.
  [[nodiscard]] const Published<bool>& loading() const noexcept { return loading_; }
  // The native offline screen replaces the web application.
  [[nodiscard]] const Published<bool>& offline() const noexcept { return offline_; }
  // The offline document has loaded and no return is pending: the offline
  // screen's controls work.
  [[nodiscard]] const Published<bool>& offlineReady() const noexcept { return offlineReady_; }
  // Why the offline screen cannot be used; "" for none.
  [[nodiscard]] const Published<std::string>& offlineError() const noexcept { return offlineError_; }

  // reload()
  //
  // Online: loads the web application again, unless a room owns playback,
  // which the offline switch must take back first (the application then loads
  // once the offline document is in). Offline: returns to the web application
  // (first switching again when the switch had failed).
  void reload();

  // foreground()
  //
  // When the page can take events (online, application active, loaded, a
  // bridge page): sends the held-back events, the saved-track list, the
  // player's state and the capabilities.
  void foreground();

  // enterOffline()
  //
  // Starts the switch to the offline screen, or starts it again: silences the
  // page's media, takes playback back from the page and its room, and replaces
  // the page with a blank document.
  void enterOffline();

  // playOffline()
  //
  // Once the offline screen is ready: plays `track` with the saved library as
  // its queue. Otherwise nothing.
  void playOffline(const SavedTrack& track);

  // openAudioImporter()
  //
  // Shows the audio picker, whose files go to the player's import. Nothing
  // while a picker or the login sheet is shown; while an import runs, the
  // player's busy error instead; with no window to show it from, a cancelled
  // import.
  void openAudioImporter();

 private:
  // WebViewDelegate: the navigation policy and the load lifecycle.
  void decidePolicy(const NavigationAction& action, std::function<void(PolicyDecision)> decide) override;
  void didStartProvisionalNavigation(NavigationId navigation) override;
  void didCommitNavigation(NavigationId navigation) override;
  void didFinishNavigation(NavigationId navigation) override;
  void didFailProvisionalNavigation(NavigationId navigation, NavigationFailure failure) override;
  void didFailNavigation(NavigationId navigation, NavigationFailure failure) override;
  void webContentProcessDidTerminate() override;
  // WebViewDelegate: the bridge.
  void didReceiveScriptMessage(const ScriptMessage& message) override;

  // Loading.
  void loadApplication();
  void loadEnded(NavigationId navigation, NavigationFailure failure);
  void failed(NavigationFailure failure);

  // Page events.
  void event(const std::string& name, const Json& detail);
  void profileExportEvent(const std::string& name, const Json& detail);
  [[nodiscard]] bool pageReady() const;

  // The bridge.
  void dispatch(const std::string& action, const Json& message, const BridgeMessage::Identity& identity);
  void dispatchGeneral(const std::string& action, const Json& message);
  void exportProfile(const Json& message, const BridgeMessage::Identity& identity);

  // The offline switch.
  void returnFromOffline();
  [[nodiscard]] Task<void> enterTask(std::int64_t generation, NativePlayer::OfflineHandoff handoff);
  [[nodiscard]] Task<void> returnTask(std::int64_t generation);

  ShellPlatform platform_;

  NativePlayer player_;
  AccountLogin login_;
  NativeProfileShare profileShare_;
  std::unique_ptr<WebView> webView_;
  Published<std::string> loadError_;
  Published<bool> loading_{true};
  Published<bool> offline_{false};
  Published<bool> offlineReady_{false};
  Published<std::string> offlineError_;
  // The switch's ticket; every enterOffline() takes a new one.
  std::int64_t offlineGeneration_ = 0;
  // The latest enter or return step.
  TaskHandle<void> offlineTask_;
  // The load of the blank offline document.
  std::optional<NavigationId> offlineNavigation_;
  // The blank document has replaced the web application's.
  bool offlineDocumentGone_ = false;
  bool offlineReturnRequested_ = false;
  HeldPageEvents held_;
  // "clientId" and "requestId" of the request that started the running
  // profile export; empty while none runs.
  Json profileExportOwner_ = Json::object();
  // The web application's load under watch, and its watchdog.
  std::optional<NavigationId> applicationLoad_;
  TimerHandle loadWatchdog_;

  // Gone with the shell: a sink or callback that runs after that does nothing.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
