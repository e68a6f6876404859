/*
 * Joins the shell, its player and its login to the window. Observers set up in the constructor all
 * lead to changed(), which schedules one redraw on the loop; the redraw callback can then ask
 * root(), login() and offline() for the state to show. In the other direction, control calls go
 * straight to the shell, the login or the player, and whatever fields they change come back
 * through the same observers.
 */
#include "screens/app_screen.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace harmonova {

// OfflineScreen calls its input function while it is being constructed, and that function reads
// shell_. Members are initialised in declaration order, so shell_ must stay declared before
// offline_.
AppScreen::AppScreen(AppShell& shell, ApplicationState& application, MainLoop& loop, std::function<void()> redraw)
    : shell_(shell),
      loop_(loop),
      redraw_(std::move(redraw)),
      offline_([this] { return offlineInput(); },
               OfflineScreenActions{
                   .back = [this] { shell_.reload(); },
                   .retry = [this] { shell_.enterOffline(); },
                   .importAudio = [this] { shell_.openAudioImporter(); },
                   .play = [this](const SavedTrack& track) { shell_.playOffline(track); },
                   .removeDownload = [this](const std::string& id) { shell_.player().removeDownload(id); },
                   .seek = [this](double seconds) { shell_.player().seek(seconds); },
                   .mediaCommand =
                       [this](const std::string& command) { (void)shell_.player().mediaCommand(command, std::nullopt); },
                   .pause = [this] { shell_.player().pause(); },
                   .resume = [this] { shell_.player().resume(); },
                   .configureOffline = [this](const std::string& repeatMode,
                                              bool shuffle) { shell_.player().configureOffline(repeatMode, shuffle); },
               }) {
  auto watch = [this](const auto& field) {
    // The value passed in is ignored, since the redraw reads the fields afresh. The observers hold
    // a bare this; subscriptions_ is the last member and so the first destroyed, before the timer
    // handle they write to.
    subscriptions_.push_back(field.observe([this](const auto&) { changed(); }));
  };
  watch(shell_.loadError());
  watch(shell_.loading());
  watch(shell_.offline());
  watch(shell_.offlineReady());
  watch(shell_.offlineError());
  const NativePlayer& player = shell_.player();
  watch(player.tracks());
  watch(player.current());
  watch(player.state());
  watch(player.error());
  watch(player.playbackPosition());
  watch(player.playbackDuration());
  watch(player.offlineRepeatMode());
  watch(player.offlineShuffle());
  subscriptions_.push_back(shell_.login().observe([this] { changed(); }));
  subscriptions_.push_back(application.observePhase([this](ApplicationPhase phase) {
    // Other phases are ignored, and no redraw is asked for here; one follows only if foreground()
    // changes a watched field.
    if (phase == ApplicationPhase::active) shell_.foreground();
  }));
}

void AppScreen::changed() {
  // The first change schedules the redraw and later ones find it pending: removing a download and
  // then changing the repeat mode in one turn draws once.
  if (pendingRedraw_.pending()) return;
  pendingRedraw_ = loop_.schedule(std::chrono::milliseconds(0), [this] { redraw_(); });
}

RootScreenState AppScreen::root() const {
  return rootScreenState({.offline = *shell_.offline(),
                          .loading = *shell_.loading(),
                          .loadError = *shell_.loadError(),
                          .loginPresented = shell_.login().presented()});
}

LoginScreenState AppScreen::login() const {
  const AccountLogin& login = shell_.login();
  return loginScreenState(
      {.status = login.status(), .code = login.code(), .hasVerificationURL = login.verificationURL().has_value()});
}

// Called again for each evaluation and each guarded control, so the offline screen's checks use
// the player's present state and not the one last drawn.
OfflineScreenInput AppScreen::offlineInput() const {
  const NativePlayer& player = shell_.player();
  return {.tracks = *player.tracks(),
          .current = *player.current(),
          .state = *player.state(),
          .playerError = *player.error(),
          .playbackPosition = *player.playbackPosition(),
          .playbackDuration = *player.playbackDuration(),
          .repeatMode = *player.offlineRepeatMode(),
          .shuffle = *player.offlineShuffle(),
          .isOfflineQueue = player.isOfflineQueue(),
          .ready = *shell_.offlineReady(),
          .error = *shell_.offlineError()};
}

// The offline screen's back action makes this same shell call, and its retry action the same one
// as enterOffline().
void AppScreen::reload() { shell_.reload(); }

void AppScreen::enterOffline() { shell_.enterOffline(); }

void AppScreen::openBrowser() { shell_.login().openBrowser(); }

void AppScreen::cancelLogin() { shell_.login().cancel(true); }

void AppScreen::dismissLogin() {
  if (shell_.login().presented()) shell_.login().cancel(true);
}

}  // namespace harmonova
