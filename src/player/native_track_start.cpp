/*
 * Starts a track in two stages. The first runs at once: it checks the request, switches the shared
 * playback state to the new track and installs the item if nothing has to be prepared. Otherwise a
 * coroutine resolves the track, waits for its audio and installs it later. A ticket taken when the
 * track is selected links the stages, and is checked again after each wait so that a late result
 * cannot replace a newer track. Errors in the coroutine become the player's error state, except
 * cancellation, which is silent.
 */
#include "player/native_track_start.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "base/user_error.h"
#include "library/local_audio_files.h"
#include "player/native_background_time.h"
#include "player/native_item_binding.h"
#include "player/native_offline_library.h"
#include "player/native_playback_status.h"
#include "player/native_room_session.h"
#include "player/native_snapshots.h"
#include "runtime/cancellation.h"
#include "service/native_catalog.h"

namespace harmonova {

namespace {

constexpr std::string_view kPreparationName = "Harmonova audio preparation";
constexpr std::string_view kQueueChanged = "Очередь изменилась. Выбери трек ещё раз.";
constexpr std::string_view kPreparationFailed = "Не удалось подготовить аудио. Повтори попытку.";
constexpr std::string_view kPreparationExpired =
    "Вернись в приложение и нажми «Продолжить», чтобы подготовить трек.";

}  // namespace

NativeTrackStart::NativeTrackStart(MainLoop& loop, BackgroundTime& backgroundTime, HttpSessionFactory& httpSessions,
                                   NativePlaybackState& playback, const NativeOfflineLibrary& library,
                                   NativeRoomBinding& roomBinding, NativeRoomSession& roomSession, NativeItemBinding& items,
                                   NativePlaybackStatus& status, NativeSnapshots& snapshots)
    : loop_(loop),
      backgroundTime_(backgroundTime),
      httpSessions_(httpSessions),
      playback_(playback),
      library_(library),
      roomBinding_(roomBinding),
      roomSession_(roomSession),
      items_(items),
      status_(status),
      snapshots_(snapshots),
      preparer_(httpSessions, loop) {}

void NativeTrackStart::play(SavedTrack track, double position, bool localQueue, bool prepare,
                            std::optional<std::int64_t> queueIndex) {
  if (roomBinding_.current() != nullptr) return;
  // Noted before `track` may be swapped for the queue's entry, because the alias set below must
  // name what was requested.
  const bool requestedReference = track.isCatalogReference();
  const std::string requestedID = track.id();
  QueuePolicy& queue = playback_.queue;

  if (queueIndex) {
    // The page may name any index up to 199: read the entry only when it
    // lies within the queue.
    const std::vector<SavedTrack>& entries = queue.tracks();
    if (*queueIndex < 0 || *queueIndex >= static_cast<std::int64_t>(entries.size())) return;
    const SavedTrack entry = entries[static_cast<std::size_t>(*queueIndex)];
    if (!entry.sameCatalogIdentity(track)) return;
    // The queue may already hold the resolved track while the page still sends the reference;
    // taking the entry saves resolving it again.
    if (track.isCatalogReference() && !entry.isCatalogReference()) track = entry;
    // Selected first because refreshCurrent() replaces the queue's current entry. This handles the
    // opposite case: the request carries a stream, which takes the place of the entry held so far.
    queue.select(entry.id(), queueIndex, true);
    if (!track.isLocal() && !track.isCatalogReference() && !queue.refreshCurrent(track, entry.id())) return;
  }

  // Every check that ignores a request lies above, so an ignored one leaves the playing item and
  // the pending room commands alone.
  roomBinding_.chooseSolo();
  roomSession_.clear();
  const std::int64_t ticket = playback_.intent.select();
  // Selects by the final track's id, which can differ from the entry's id used above; without a
  // queue index this is the only selection.
  queue.select(track.id(), queueIndex, true);
  playback_.selectionAlias = requestedReference ? std::optional<std::string>(requestedID) : std::nullopt;

  releaseItem();
  playback_.offlineQueue = localQueue;

  playback_.current = track;
  playback_.state = "loading";
  playback_.error = "";

  if (track.isLocal()) {
    const std::vector<SavedTrack>& library = *library_.tracks();
    auto saved = std::find_if(library.begin(), library.end(),
                              [&](const SavedTrack& t) { return t.id() == track.id() && t.isLocal(); });
    // A library record is not enough, its file must exist too. The track is already current and
    // loading here, so the failure shows against the right track.
    if (saved == library.end() || !LocalAudioFiles::existing(*saved, library_.directory())) {
      status_.fail(std::string(NativeOfflineLibrary::kLocalFileMissing));
      return;
    }
    track = *saved;
    playback_.current = track;
  }

  playback_.requestedPosition = std::isfinite(position) ? std::max(0.0, position) : 0;
  // A reference needs preparation even when `prepare` is false, since it has yet to be resolved.
  // Any other track needs it only when asked for and not saved.
  playback_.needsPreparation = track.isCatalogReference() || (prepare && library_.savedTrack(track.id()) == nullptr);

  if (playback_.needsPreparation) {
    // Shows the loading state now, as the coroutine may wait long before it publishes anything.
    snapshots_.publish();
    preparationTask_ = spawn(loop_, preparationTask(std::move(track), ticket));
  } else {
    items_.install(track, ticket);
  }
}

void NativeTrackStart::releaseItem() {
  // Replacing the handle destroys the old one and so cancels its task, before the item goes.
  preparationTask_ = {};
  items_.release();
}

Task<void> NativeTrackStart::preparationTask(SavedTrack track, std::int64_t ticket) {
  // Taken while the object surely exists. After the wait below `this` may be gone, and only this
  // handle can tell.
  const WeakHandle alive = alive_.handle();
  NativeBackgroundTime background(backgroundTime_, loop_);
  background.start(kPreparationName, [this, alive, ticket] {
    if (alive) preparationExpired(ticket);
  });

  std::optional<std::string> failure;
  try {
    co_await prepare(track, ticket);
  } catch (const CancellationError&) {
    // Cancelled: a newer track, a pause or a stop took over; nothing to say.
  } catch (const UserError& error) {
    // This text is shown as it is; other exceptions are replaced by a general message.
    failure = error.message();
  } catch (const std::exception&) {
    failure = std::string(kPreparationFailed);
  }
  // After a cancellation the player may be gone; otherwise it is there.
  if (alive && failure && playback_.ownsPlayback(ticket)) status_.fail(std::move(*failure));
  background.end();
  // With a newer generation the handle belongs to a newer preparation, and clearing it would
  // cancel that one.
  if (alive && playback_.generation() == ticket) preparationTask_ = {};
}

// `track` refers to the copy held by preparationTask(), which awaits this coroutine and so keeps
// it valid.
Task<void> NativeTrackStart::prepare(const SavedTrack& track, std::int64_t ticket) {
  const SavedTrack resolved = co_await NativeCatalog::resolve(track, NativeCatalog::fetcher(httpSessions_));
  // Must come before members are used: a cancelled wait may end after the object is gone.
  checkCancellation();
  if (!playback_.ownsPlayback(ticket)) co_return;

  // A reference that is still the current track hands over to what it resolved to.
  if (track.isCatalogReference() && playback_.current->has_value() &&
      (*playback_.current)->sameCatalogIdentity(track)) {
    const std::optional<SavedTrack> entry = playback_.queue.current();
    // A queue that has moved on to another track is left alone; one that refuses the resolved
    // track ends the start with an error.
    if (entry && entry->sameCatalogIdentity(track) && !playback_.queue.refreshCurrent(resolved, entry->id())) {
      throw UserError(std::string(kQueueChanged));
    }
    playback_.selectionAlias = track.id();
    playback_.current = resolved;
    snapshots_.publish();
  }

  const std::vector<SavedTrack>& library = *library_.tracks();
  // A reference can resolve to a track already saved with its file, which needs nothing from the
  // service.
  const bool saved = std::any_of(library.begin(), library.end(), [&](const SavedTrack& t) {
    return t.id() == resolved.id() && LocalAudioFiles::existing(t, library_.directory());
  });
  if (!saved) co_await preparer_.awaitPrepared(resolved.audioUrl());
  checkCancellation();
  if (!playback_.ownsPlayback(ticket)) co_return;

  // Cleared only now, so a start cancelled earlier still counts as unprepared and resume()
  // prepares it again.
  playback_.needsPreparation = false;
  items_.install(resolved, ticket);
}

void NativeTrackStart::preparationExpired(std::int64_t ticket) {
  // Too late to matter if another track was selected or the preparation has finished.
  if (playback_.generation() != ticket || !playback_.needsPreparation) return;
  // The cancelled coroutine reports nothing itself, so the message set next is the one that stays.
  preparationTask_.cancel();
  status_.fail(std::string(kPreparationExpired));
}

}  // namespace harmonova
