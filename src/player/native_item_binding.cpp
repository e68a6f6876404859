/*
 * Turns a track and a ticket into the system player's current item and answers what that item
 * reports later. install() picks a file or a stream address, makes the item current without
 * starting it, and spawns the effects step, which makes the play call once the audio tracks have
 * loaded or failed to. Status, end and effects steps carry the ticket they were given and compare
 * it with the shared playback state, so those of a replaced item change nothing. release() takes
 * the same pieces down again.
 */
#include "player/native_item_binding.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "library/local_audio_files.h"
#include "platform/media_time.h"
#include "player/native_media_controls.h"
#include "player/native_offline_library.h"
#include "player/native_playback_status.h"
#include "player/native_rate_control.h"
#include "player/native_snapshots.h"
#include "player/native_transport.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"

namespace harmonova {

namespace {

constexpr std::string_view kAudioUnavailable = "Не удалось включить аудио. Повтори попытку.";
constexpr std::string_view kUnrestorable = "Не удалось восстановить сохранённый трек. Повтори попытку.";
constexpr std::string_view kItemFailed = "Не удалось открыть аудио. Проверь сеть и повтори попытку.";

}  // namespace

NativeItemBinding::NativeItemBinding(MainLoop& loop, SystemPlayer& systemPlayer, UserDefaults& effectsDefaults,
                                     AudioProcessingTapFactory& taps, NativePlaybackState& playback,
                                     const NativeOfflineLibrary& library, const NativeRateControl& rate,
                                     NativeMediaControls& mediaControls, NativePlaybackStatus& status,
                                     NativeTransport& transport, NativeSnapshots& snapshots)
    : loop_(loop),
      systemPlayer_(systemPlayer),
      playback_(playback),
      library_(library),
      rate_(rate),
      mediaControls_(mediaControls),
      status_(status),
      transport_(transport),
      snapshots_(snapshots),
      audioEffects_(effectsDefaults, taps) {}

void NativeItemBinding::install(const SavedTrack& track, std::int64_t ticket) {
  // Activation comes before anything is looked up or made: when it throws, the failure is reported
  // and the current item and its observers stay as they were.
  try {
    mediaControls_.activate();
  } catch (const std::exception&) {
    status_.fail(std::string(kAudioUnavailable));
    return;
  }

  // A saved file wins over the stream, for every kind of track.
  std::optional<MediaSource> source;
  // The lookup goes by id alone, so a stream track whose id is in the library plays from its file.
  // An index entry whose file is gone leaves the source empty and falls through to the stream
  // below.
  if (const SavedTrack* saved = library_.savedTrack(track.id())) {
    if (std::optional<std::filesystem::path> file = LocalAudioFiles::existing(*saved, library_.directory())) {
      source = MediaSource::file(std::move(*file));
    }
  }
  if (!source) {
    if (track.isLocal()) {
      status_.fail(std::string(NativeOfflineLibrary::kLocalFileMissing));
      return;
    }
    // The address passes the media policy again here, because a track restored from storage may
    // hold one that the policy turns down; then no item is made.
    std::optional<Url> stream = MediaPolicy::audio(track.audioUrl());
    if (!stream) {
      status_.fail(std::string(kUnrestorable));
      return;
    }
    source = MediaSource::https(stream->text());
  }

  std::shared_ptr<PlayerItem> item = systemPlayer_.makeItem(std::move(*source));
  // Set before the item becomes current, so that it never plays with another pitch algorithm than
  // the chosen one.
  item->setPitchAlgorithm(rate_.pitchAlgorithm());
  systemPlayer_.replaceCurrentItem(item);
  // The item keeps its observers: they hold it weakly.
  itemObservation_ = item->observeStatus([this, ticket, weak = std::weak_ptr<PlayerItem>(item)](PlayerItemStatus status) {
    if (std::shared_ptr<PlayerItem> observed = weak.lock()) itemStatusChanged(ticket, observed, status);
  });
  endObserver_ = item->observeDidPlayToEnd([this, ticket] { itemEnded(ticket); });
  // Stays true from here until the effects step starts playback or release() runs. It is set
  // before publish(), so the first snapshot of the new item already sees it.
  playback_.needsEffectsPreparation = true;
  status_.watch();
  snapshots_.publish();
  effectsTask_ = spawn(loop_, effectsTask(ticket, std::move(item)));
}

void NativeItemBinding::release() {
  effectsTask_ = {};
  playback_.needsEffectsPreparation = false;
  // The item keeps its engines for as long as it keeps its mix.
  audioEffects_.clearItem();
  status_.stopWatchdog();
  systemPlayer_.pause();
  // The observers go before the item does, so that removing it cannot call back into this object.
  itemObservation_.reset();
  endObserver_.reset();
  systemPlayer_.replaceCurrentItem(nullptr);
}

std::optional<double> NativeItemBinding::itemTime() const {
  // Until then the item reports 0, wherever it is to start.
  const std::shared_ptr<PlayerItem> item = systemPlayer_.currentItem();
  if (!item || item->status() == PlayerItemStatus::unknown) return std::nullopt;
  return systemPlayer_.currentTime();
}

bool NativeItemBinding::ownsItem(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item) const {
  // A null item is never owned, even when the player has no current item either and the two
  // pointers would compare equal.
  return playback_.generation() == ticket && item && systemPlayer_.currentItem() == item;
}

void NativeItemBinding::itemStatusChanged(std::int64_t ticket, const std::shared_ptr<PlayerItem>& item,
                                          PlayerItemStatus status) {
  if (!ownsItem(ticket, item)) return;
  switch (status) {
    case PlayerItemStatus::failed:
      status_.fail(std::string(kItemFailed));
      break;
    case PlayerItemStatus::readyToPlay: {
      const double duration = item->duration();
      const double requested = playback_.requestedPosition;
      // Keeps the start at least 0.1 s before the end, so that a stale position does not end the
      // track at once: with a duration of 200, a requested 250 becomes 199.9. A duration under 0.1
      // gives 0 and no seek. A stream without a finite duration takes the requested position as it
      // is.
      const double limit = std::isfinite(duration) ? std::max(0.0, duration - 0.1) : requested;
      const double target = std::min(requested, limit);
      if (target > 0) systemPlayer_.seek(MediaTime::fromSeconds(target, 600), MediaTime::zero(), MediaTime::zero());
      snapshots_.publish();
      break;
    }
    case PlayerItemStatus::unknown:
      break;
  }
}

void NativeItemBinding::itemEnded(std::int64_t ticket) {
  // The intent decides whether this end counts for the ticket; when it refuses, neither the state
  // nor the queue moves.
  if (!playback_.intent.ended(ticket)) return;
  playback_.state = "ended";
  snapshots_.publish();
  // The next entry starts by itself in the offline queue, and in the page's
  // queue when the ended track is its current entry; a track from outside
  // the queue stays ended.
  const std::optional<SavedTrack> entry = playback_.queue.current();
  const std::optional<std::string> entryID = entry ? std::optional<std::string>(entry->id()) : std::nullopt;
  const std::optional<std::string> currentID =
      playback_.current->has_value() ? std::optional<std::string>((*playback_.current)->id()) : std::nullopt;
  if (playback_.offlineQueue || entryID == currentID) transport_.advance(1, true);
}

// Loads the audio tracks, attaches the effects and only then plays. Both outcomes of the load meet
// at the start check below: attached, or marked unavailable.
Task<void> NativeItemBinding::effectsTask(std::int64_t ticket, std::shared_ptr<PlayerItem> item) {
  const WeakHandle alive = alive_.handle();
  bool start = false;
  try {
    const std::vector<std::shared_ptr<AudioTrack>> tracks = co_await item->loadAudioTracks();
    checkCancellation();
    // The load may have taken long enough for another track to be installed or for the user to
    // pause, so both are asked again after the wait.
    if (ownsItem(ticket, item) && playback_.intent.wantsPlay()) {
      audioEffects_.attach(*item, tracks);
      start = true;
    }
  } catch (const CancellationError&) {
    // Nothing changes; the player may even be gone.
  } catch (const std::exception&) {
    // No effects for this item: it plays without them.
    if (alive && ownsItem(ticket, item) && playback_.intent.wantsPlay()) {
      audioEffects_.markUnavailable();
      start = true;
    }
  }
  // `start` is tested first: it is true only when a branch above found the binding still there, so
  // after a cancellation no member is read here.
  if (start && ownsItem(ticket, item) && playback_.intent.wantsPlay() && !cancellationRequested()) {
    playback_.needsEffectsPreparation = false;
    // The rate is set before play(), which starts at the default rate; a saved speed therefore
    // applies from the first sample.
    systemPlayer_.setDefaultRate(static_cast<float>(rate_.settings().rate()));
    systemPlayer_.play();
    status_.watch();
    snapshots_.publish();
  }
  // Clears its own handle only while its ticket is current. After a newer install() the handle
  // belongs to that item's step, and clearing it would drop the wrong one.
  if (alive && playback_.generation() == ticket) effectsTask_ = {};
}

}  // namespace harmonova
