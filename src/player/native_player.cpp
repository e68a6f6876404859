// NativePlayer: construction, the time control status mapping, the load
// watchdog and the common failure path.
#include "player/native_player.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "library/local_audio_files.h"
#include "platform/media_time.h"
#include "policy/native_rate_preferences.h"
#include "runtime/sleep.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSlowLoad = "Подготовка аудио заняла слишком много времени. Проверь сеть и повтори попытку.";

}  // namespace

NativePlayer::NativePlayer(PlayerPlatform platform, UserDefaults& defaults)
    : platform_(platform),
      player_(platform.player),
      roomSampledAt_(platform.loop.uptime()),
      audioEffects_(platform.standardDefaults, platform.taps),
      rateDefaults_(defaults),
      directory_(platform.applicationSupport.path() / "Offline"),
      index_(directory_ / "index.json") {
  loadRatePreferences(defaults);
  player_.setDefaultRate(static_cast<float>(settings_.rate()));
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  loadLibrary();
  // Both observers run on later loop turns and end with the player.
  tick_ = player_.addPeriodicTimeObserver(MediaTime::fromSeconds(0.5, 600), [this] { publish(); });
  statusObservation_ = player_.observeTimeControlStatus([this] { timeControlStatusChanged(); });
  observeAudio();
  configureRemote();
}

NativePlayer::~NativePlayer() = default;

void NativePlayer::loadRatePreferences(UserDefaults& defaults) {
  const std::optional<std::string> stored = defaults.data(rateSettingsKey);
  if (!stored || stored->size() > NativeRatePreferences::maximumStoredBytes) return;
  try {
    const NativeRatePreferences preferences = NativeRatePreferences::fromStoredData(*stored);
    (void)settings_.setRate(preferences.value(), preferences.preservesPitch());
  } catch (const std::exception&) {
    // A damaged entry leaves the default rate; the next change overwrites it.
  }
}

void NativePlayer::loadLibrary() {
  const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index_);
  indexState_ = read.state;
  std::vector<SavedTrack> present;
  for (const SavedTrack& track : read.tracks) {
    if (LocalAudioFiles::existing(track, directory_)) present.push_back(track);
  }
  tracks_ = LocalAudioFiles::recover(directory_, index_, read, present);
}

bool NativePlayer::ownsItem(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item) const {
  return generation() == ticket && item && player_.currentItem() == item;
}

void NativePlayer::timeControlStatusChanged() {
  // "error" and "ended" are left only by an explicit request, and a track that
  // is still being prepared or waits for its effects has no say yet.
  if (roomBinding_.soloBlocked || !current_->has_value() || *state_ == "error" || *state_ == "ended" ||
      needsPreparation_ || needsEffectsPreparation_) {
    return;
  }
  if (!intent_.wantsPlay()) {
    state_ = "paused";
  } else {
    switch (player_.timeControlStatus()) {
      case TimeControlStatus::playing: state_ = "playing"; break;
      case TimeControlStatus::waitingToPlayAtSpecifiedRate: state_ = "loading"; break;
      case TimeControlStatus::paused: state_ = "paused"; break;
    }
  }
  if (*state_ == "loading") {
    watch();
  } else {
    watchdog_ = {};
  }
  publish();
}

void NativePlayer::watch() {
  if (watchdog_.valid()) return;
  watchdog_ = spawn(platform_.loop, watchdogTask(generation()));
}

Task<void> NativePlayer::watchdogTask(std::int64_t ticket) {
  // Cancelled (a newer track, a pause, the player going away) it ends here.
  co_await harmonova::sleep(30s);
  // Whoever moved the generation has already replaced this watchdog.
  if (generation() != ticket) co_return;
  watchdog_ = {};
  if (*state_ == "loading") fail(std::string(kSlowLoad));
}

void NativePlayer::fail(std::string message) {
  intent_.pause();
  effectsTask_.cancel();
  watchdog_ = {};
  player_.pause();
  state_ = "error";
  error_ = std::move(message);
  publish();
}

}  // namespace harmonova
