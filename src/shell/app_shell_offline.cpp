// AppShell: the switch to the native offline screen and back, and the audio
// file picker.
//
// Going offline silences the page's media, lets the player take playback back
// from the page and its room, and replaces the page with a blank document; the
// navigation callbacks mark the offline screen ready once that document is in.
// Coming back resumes the page's media and loads the web application again.
// Each step that waits for the web view runs in a task; a generation taken by
// every enterOffline() tells a late step that it is stale.
#include <functional>
#include <utility>

#include "runtime/await_callback.h"
#include "shell/app_shell.h"

namespace harmonova {

namespace {

// Loaded with no base URL, so the document is "about:blank": the one page the
// navigation policy lets in while offline.
constexpr const char* kOfflineDocument =
    "<!doctype html><meta name='viewport' content='width=device-width'><title>Harmonova</title>";

}  // namespace

void AppShell::enterOffline() {
  const std::int64_t generation = ++offlineGeneration_;
  const NativePlayer::OfflineHandoff handoff = player_.offlineHandoff();
  offlineTask_.cancel();
  offline_ = true;
  offlineReady_ = false;
  offlineError_ = "";
  offlineReturnRequested_ = false;
  offlineDocumentGone_ = false;
  offlineNavigation_.reset();
  offlineTask_ = spawn(platform_.player.loop, enterTask(generation, handoff));
}

Task<void> AppShell::enterTask(std::int64_t generation, NativePlayer::OfflineHandoff handoff) {
  co_await awaitCallback<void>(
      [this](std::function<void()> done) { webView_->setAllMediaPlaybackSuspended(true, std::move(done)); });
  co_await awaitCallback<void>([this](std::function<void()> done) { webView_->pauseAllMediaPlayback(std::move(done)); });
  if (!*offline_ || offlineGeneration_ != generation) co_return;
  if (!player_.finishOfflineHandoff(handoff)) {
    offlineError_ = handoffFailedText;
    co_return;
  }
  held_.dropRoomEvents();
  webView_->stopLoading();
  loading_ = false;
  offlineNavigation_ = webView_->loadHTML(kOfflineDocument);
}

void AppShell::returnFromOffline() {
  offlineTask_ = spawn(platform_.player.loop, returnTask(offlineGeneration_));
}

Task<void> AppShell::returnTask(std::int64_t generation) {
  co_await awaitCallback<void>(
      [this](std::function<void()> done) { webView_->setAllMediaPlaybackSuspended(false, std::move(done)); });
  if (!*offline_ || offlineGeneration_ != generation || !offlineReturnRequested_) co_return;
  offline_ = false;
  offlineReady_ = false;
  offlineReturnRequested_ = false;
  offlineNavigation_.reset();
  loadApplication();
}

void AppShell::playOffline(const SavedTrack& track) {
  if (*offline_ && *offlineReady_) player_.playOffline(track);
}

void AppShell::openAudioImporter() {
  if (platform_.documentPicker.shown() || login_.presented()) return;
  if (player_.importing()) {
    player_.importAudio({});  // the player answers with its busy error
    return;
  }
  if (platform_.sheets.state(SheetPresenter::Window::ofWebViewOrFocused) == SheetPresenter::State::noWindow) {
    player_.importCancelled();
    return;
  }
  const WeakHandle alive = alive_.handle();
  platform_.documentPicker.presentAudioPicker([this, alive](DocumentPicker::Picked picked) {
    if (!alive) return;
    if (picked) {
      player_.importAudio(std::move(*picked));
    } else {
      player_.importCancelled();
    }
  });
}

}  // namespace harmonova
