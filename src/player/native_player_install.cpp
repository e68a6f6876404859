// NativePlayer: installing a player item, its status and end steps, and the
// effects step that holds playback until the chain is attached.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "library/local_audio_files.h"
#include "platform/media_time.h"
#include "player/native_player.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"

namespace harmonova {

namespace {

constexpr std::string_view kAudioUnavailable = "Не удалось включить аудио. Повтори попытку.";
constexpr std::string_view kLocalFileMissing = "Локальный файл не найден. Импортируй его заново.";
constexpr std::string_view kUnrestorable = "Не удалось восстановить сохранённый трек. Повтори попытку.";
constexpr std::string_view kItemFailed = "Не удалось открыть аудио. Проверь сеть и повтори попытку.";

}  // namespace

void NativePlayer::install(const SavedTrack& track, std::int64_t ticket) {
  try {
    activate();
  } catch (const std::exception&) {
    fail(std::string(kAudioUnavailable));
    return;
  }

  // A saved file wins over the stream, for every kind of track.
  std::optional<MediaSource> source;
  if (const SavedTrack* saved = savedTrack(track.id())) {
    if (std::optional<std::filesystem::path> file = LocalAudioFiles::existing(*saved, directory_)) {
      source = MediaSource::file(std::move(*file));
    }
  }
  if (!source) {
    if (track.isLocal()) {
      fail(std::string(kLocalFileMissing));
      return;
    }
    std::optional<Url> stream = MediaPolicy::audio(track.audioUrl());
    if (!stream) {
      fail(std::string(kUnrestorable));
      return;
    }
    source = MediaSource::https(stream->text());
  }

  std::shared_ptr<PlayerItem> item = player_.makeItem(std::move(*source));
  item->setPitchAlgorithm(pitchAlgorithm());
  player_.replaceCurrentItem(item);
  // The item keeps its observers: they hold it weakly.
  itemObservation_ = item->observeStatus([this, ticket, weak = std::weak_ptr<PlayerItem>(item)](PlayerItemStatus status) {
    if (std::shared_ptr<PlayerItem> observed = weak.lock()) itemStatusChanged(ticket, observed, status);
  });
  endObserver_ = item->observeDidPlayToEnd([this, ticket] { itemEnded(ticket); });
  needsEffectsPreparation_ = true;
  watch();
  publish();
  effectsTask_ = spawn(platform_.loop, effectsTask(ticket, std::move(item)));
}

void NativePlayer::releaseItem() {
  preparationTask_ = {};
  effectsTask_ = {};
  needsEffectsPreparation_ = false;
  // The item keeps its engines for as long as it keeps its mix.
  audioEffects_.clearItem();
  watchdog_ = {};
  player_.pause();
  itemObservation_.reset();
  endObserver_.reset();
  player_.replaceCurrentItem(nullptr);
}

void NativePlayer::itemStatusChanged(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item,
                                     PlayerItemStatus status) {
  if (!ownsItem(ticket, item)) return;
  switch (status) {
    case PlayerItemStatus::failed:
      fail(std::string(kItemFailed));
      break;
    case PlayerItemStatus::readyToPlay: {
      const double duration = item->duration();
      const double limit = std::isfinite(duration) ? std::max(0.0, duration - 0.1) : requestedPosition_;
      const double target = std::min(requestedPosition_, limit);
      if (target > 0) player_.seek(MediaTime::fromSeconds(target, 600), MediaTime::zero(), MediaTime::zero());
      publish();
      break;
    }
    case PlayerItemStatus::unknown:
      break;
  }
}

void NativePlayer::itemEnded(std::int64_t ticket) {
  if (!intent_.ended(ticket)) return;
  state_ = "ended";
  publish();
  // The next entry starts by itself in the offline queue, and in the page's
  // queue when the ended track is its current entry; a track from outside
  // the queue stays ended.
  const std::optional<SavedTrack> entry = queue_.current();
  const std::optional<std::string> entryID = entry ? std::optional<std::string>(entry->id()) : std::nullopt;
  const std::optional<std::string> currentID =
      current_->has_value() ? std::optional<std::string>((*current_)->id()) : std::nullopt;
  if (offlineQueue_ || entryID == currentID) advance(1, true);
}

Task<void> NativePlayer::effectsTask(std::int64_t ticket, std::shared_ptr<PlayerItem> item) {
  const WeakHandle alive = alive_.handle();
  bool start = false;
  try {
    const std::vector<std::shared_ptr<AudioTrack>> tracks = co_await item->loadAudioTracks();
    checkCancellation();
    if (ownsItem(ticket, item) && intent_.wantsPlay()) {
      audioEffects_.attach(*item, tracks);
      start = true;
    }
  } catch (const CancellationError&) {
    // Nothing changes; the player may even be gone.
  } catch (const std::exception&) {
    // No effects for this item: it plays without them.
    if (alive && ownsItem(ticket, item) && intent_.wantsPlay()) {
      audioEffects_.markUnavailable();
      start = true;
    }
  }
  if (start && ownsItem(ticket, item) && intent_.wantsPlay() && !cancellationRequested()) {
    needsEffectsPreparation_ = false;
    player_.setDefaultRate(static_cast<float>(settings_.rate()));
    player_.play();
    watch();
    publish();
  }
  if (alive && generation() == ticket) effectsTask_ = {};
}

}  // namespace harmonova
