#include "player/native_playback_status.h"

#include <chrono>
#include <utility>

#include "player/native_item_binding.h"
#include "player/native_snapshots.h"
#include "runtime/sleep.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSlowLoad = "Подготовка аудио заняла слишком много времени. Проверь сеть и повтори попытку.";

}  // namespace

NativePlaybackStatus::NativePlaybackStatus(MainLoop& loop, SystemPlayer& systemPlayer, NativePlaybackState& playback,
                                           const NativeRoomBinding& roomBinding, NativeItemBinding& items,
                                           NativeSnapshots& snapshots)
    : loop_(loop),
      systemPlayer_(systemPlayer),
      playback_(playback),
      roomBinding_(roomBinding),
      items_(items),
      snapshots_(snapshots) {
  // Runs on later loop turns and ends with the status.
  statusObservation_ = systemPlayer_.observeTimeControlStatus([this] { timeControlStatusChanged(); });
}

void NativePlaybackStatus::timeControlStatusChanged() {
  // "error" and "ended" are left only by an explicit request, and a track that
  // is still being prepared or waits for its effects has no say yet.
  if (roomBinding_.soloBlocked || !playback_.current->has_value() || *playback_.state == "error" ||
      *playback_.state == "ended" || playback_.needsPreparation || playback_.needsEffectsPreparation) {
    return;
  }
  if (!playback_.intent.wantsPlay()) {
    playback_.state = "paused";
  } else {
    switch (systemPlayer_.timeControlStatus()) {
      case TimeControlStatus::playing: playback_.state = "playing"; break;
      case TimeControlStatus::waitingToPlayAtSpecifiedRate: playback_.state = "loading"; break;
      case TimeControlStatus::paused: playback_.state = "paused"; break;
    }
  }
  if (*playback_.state == "loading") {
    watch();
  } else {
    watchdog_ = {};
  }
  snapshots_.publish();
}

void NativePlaybackStatus::watch() {
  if (watchdog_.valid()) return;
  watchdog_ = spawn(loop_, watchdogTask(playback_.generation()));
}

Task<void> NativePlaybackStatus::watchdogTask(std::int64_t ticket) {
  // Cancelled (a newer track, a pause, the player going away) it ends here.
  co_await harmonova::sleep(30s);
  // Whoever moved the generation has already replaced this watchdog.
  if (playback_.generation() != ticket) co_return;
  watchdog_ = {};
  if (*playback_.state == "loading") fail(std::string(kSlowLoad));
}

void NativePlaybackStatus::fail(std::string message) {
  playback_.intent.pause();
  items_.cancelEffects();
  watchdog_ = {};
  systemPlayer_.pause();
  playback_.state = "error";
  playback_.error = std::move(message);
  snapshots_.publish();
}

}  // namespace harmonova
