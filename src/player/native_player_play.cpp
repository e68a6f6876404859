// NativePlayer: starting a track, the preparation task (catalog resolution and
// the service's audio preparation) and its prepare request.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <utility>

#include "base/user_error.h"
#include "library/local_audio_files.h"
#include "platform/http_session.h"
#include "player/native_background_time.h"
#include "player/native_player.h"
#include "runtime/cancellation.h"
#include "service/native_catalog.h"
#include "service/no_redirects.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPreparationName = "Harmonova audio preparation";
constexpr std::string_view kLocalFileMissing = "Локальный файл не найден. Импортируй его заново.";
constexpr std::string_view kQueueChanged = "Очередь изменилась. Выбери трек ещё раз.";
constexpr std::string_view kPreparationFailed = "Не удалось подготовить аудио. Повтори попытку.";
constexpr std::string_view kPreparationExpired =
    "Вернись в приложение и нажми «Продолжить», чтобы подготовить трек.";
constexpr std::string_view kBadReply = "Аудиосервис вернул неверный ответ.";
constexpr std::string_view kReplyTooLarge = "Ответ аудиосервиса слишком большой.";

// The largest prepare reply read, announced or received.
constexpr std::int64_t kMaximumReplyBytes = 16384;

// A prepare reply worth reading: JSON, not announced larger than the cap.
bool acceptableHead(const HttpResponse& head) {
  // A length of exactly 16384 passes and 16385 fails. A negative announced length, as a reply of
  // unknown length carries, passes too, so the body cap set in prepareRequest has to catch an
  // oversized body of that kind.
  return head.mimeType == "application/json" && head.expectedContentLength <= kMaximumReplyBytes;
}

}  // namespace

// Runs on the loop up to the hand-off to preparationTask or install. Each early return above
// chooseSolo leaves the current track, its state and its ticket as they were.
void NativePlayer::play(SavedTrack track, double position, bool localQueue, bool prepare,
                        std::optional<std::int64_t> queueIndex) {
  if (roomBinding_.current() != nullptr) return;
  // Both are taken before the queue entry may replace `track` below; selectionAlias_ needs the
  // identity that was asked for.
  const bool requestedReference = track.isCatalogReference();
  const std::string requestedID = track.id();

  if (queueIndex) {
    // The page may name any index up to 199: read the entry only when it
    // lies within the queue.
    const std::vector<SavedTrack>& entries = queue_.tracks();
    // The index is compared while still signed, because a negative one would turn into a huge
    // value in the cast. With two entries, index 2 returns here.
    if (*queueIndex < 0 || *queueIndex >= static_cast<std::int64_t>(entries.size())) return;
    // A copy, so the entry stays usable while select and refreshCurrent work on the queue it came
    // from.
    const SavedTrack entry = entries[static_cast<std::size_t>(*queueIndex)];
    if (!entry.sameCatalogIdentity(track)) return;
    // An entry that is already resolved wins over a reference to it, which spares the catalog
    // request that a reference would force.
    if (track.isCatalogReference() && !entry.isCatalogReference()) track = entry;
    queue_.select(entry.id(), queueIndex, true);
    if (!track.isLocal() && !track.isCatalogReference() && !queue_.refreshCurrent(track, entry.id())) return;
  }

  roomBinding_.chooseSolo();
  clearRoomCommands();
  // The ticket marks this start. Work that finishes later compares it through ownsPlayback or
  // generation, so an older start cannot touch a newer track.
  const std::int64_t ticket = intent_.select();
  queue_.select(track.id(), queueIndex, true);
  selectionAlias_ = requestedReference ? std::optional<std::string>(requestedID) : std::nullopt;

  releaseItem();
  offlineQueue_ = localQueue;

  current_ = track;
  state_ = "loading";
  error_ = "";

  if (track.isLocal()) {
    const std::vector<SavedTrack>& library = *tracks_;
    auto saved = std::find_if(library.begin(), library.end(),
                              [&](const SavedTrack& t) { return t.id() == track.id() && t.isLocal(); });
    // current_ is already set here, so the failure is reported against the track that was asked
    // for. The file is looked up on disk each time, since it can vanish while its library record
    // stays.
    if (saved == library.end() || !LocalAudioFiles::existing(*saved, directory_)) {
      fail(std::string(kLocalFileMissing));
      return;
    }
    track = *saved;
    current_ = track;
  }

  // -5 and NaN become 0, 42 stays 42. The finite check is needed because infinity would pass
  // through std::max.
  requestedPosition_ = std::isfinite(position) ? std::max(0.0, position) : 0;
  // A reference is prepared even when `prepare` is false, as it has to be resolved first; another
  // track only on request and when it is not saved.
  needsPreparation_ = track.isCatalogReference() || (prepare && savedTrack(track.id()) == nullptr);

  if (needsPreparation_) {
    publish();
    preparationTask_ = spawn(platform_.loop, preparationTask(std::move(track), ticket));
  } else {
    install(track, ticket);
  }
}

// Takes the track by value because the coroutine outlives the call to play() that spawned it.
Task<void> NativePlayer::preparationTask(SavedTrack track, std::int64_t ticket) {
  const WeakHandle alive = alive_.handle();
  NativeBackgroundTime background(platform_.backgroundTime, platform_.loop);
  // The expiry callback may run after the player is destroyed, hence the handle check before
  // `this` is used.
  background.start(kPreparationName, [this, alive, ticket] {
    if (alive) preparationExpired(ticket);
  });

  std::optional<std::string> failure;
  try {
    co_await prepare(track, ticket);
  } catch (const CancellationError&) {
    // Cancelled: a newer track, a pause or a stop took over; nothing to say.
  } catch (const UserError& error) {
    failure = error.message();
  } catch (const std::exception&) {
    failure = std::string(kPreparationFailed);
  }
  // After a cancellation the player may be gone; otherwise it is there.
  if (alive && failure && ownsPlayback(ticket)) fail(std::move(*failure));
  background.end();
  // After a newer play() the member holds the newer task, and clearing it would cancel that one.
  // The ticket check keeps a finished old task away from it.
  if (alive && generation() == ticket) preparationTask_ = {};
}

Task<void> NativePlayer::prepare(const SavedTrack& track, std::int64_t ticket) {
  const SavedTrack resolved = co_await NativeCatalog::resolve(track, NativeCatalog::fetcher(platform_.httpSessions));
  // Cancellation is checked before any member is read, because a cancelled task may have outlived
  // the player. The ticket check then covers a start that was merely superseded.
  checkCancellation();
  if (!ownsPlayback(ticket)) co_return;

  // A reference that is still the current track hands over to what it resolved to.
  if (track.isCatalogReference() && current_->has_value() && (*current_)->sameCatalogIdentity(track)) {
    const std::optional<SavedTrack> entry = queue_.current();
    // The queue entry is updated only if it still names this reference; a refused update ends the
    // start with kQueueChanged.
    if (entry && entry->sameCatalogIdentity(track) && !queue_.refreshCurrent(resolved, entry->id())) {
      throw UserError(std::string(kQueueChanged));
    }
    selectionAlias_ = track.id();
    current_ = resolved;
    publish();
  }

  // Looked up again by the resolved id: play() could only search with the reference's own id, so a
  // saved file may turn up only now.
  const bool saved = std::any_of(tracks_->begin(), tracks_->end(), [&](const SavedTrack& t) {
    return t.id() == resolved.id() && LocalAudioFiles::existing(t, directory_);
  });
  if (!saved) co_await awaitPrepared(resolved.audioUrl());
  checkCancellation();
  if (!ownsPlayback(ticket)) co_return;

  // Cleared before install, since preparationExpired tests this flag: a late expiry must not fail
  // a track that is already playing.
  needsPreparation_ = false;
  install(resolved, ticket);
}

Task<void> NativePlayer::awaitPrepared(std::string audio) {
  // `expected` is copied here, before `audio` is moved from in the return statement.
  AudioPreparation::Request request = [this, expected = audio](const Url& url, Duration timeout) {
    return prepareRequest(url, timeout, expected);
  };
  return AudioPreparation::awaitReady(std::move(audio), std::move(request),
                                      [&loop = platform_.loop] { return loop.uptime(); });
}

Task<AudioPreparation::Reply> NativePlayer::prepareRequest(Url url, Duration timeout, std::string expected) {
  // A remaining time of 30 ms is raised to 100 ms. The same limit goes to the session and to the
  // request.
  const Duration limit = std::max(timeout, Duration(100ms));
  // One ephemeral session per request, gone (and its transfer with it) on
  // every way out.
  std::shared_ptr<HttpSession> session =
      platform_.httpSessions.makeSession(ephemeralSessionConfiguration(limit, std::nullopt));
  HttpRequest request{
      .url = url.text(),
      .headers = {{"Accept", "application/json"}},
      .timeout = limit,
      .maximumBodyBytes = static_cast<std::size_t>(kMaximumReplyBytes),
  };
  HttpResponse response;
  try {
    response = co_await performAsync(std::move(session), std::move(request));
  } catch (const HttpError& error) {
    if (error.kind() != HttpError::Kind::tooLarge) throw;
    // The head came first: a reply of the wrong kind is that, whatever its size.
    if (error.head() != nullptr && !acceptableHead(*error.head())) throw UserError(std::string(kBadReply));
    // A JSON body of 16385 bytes with an unknown length ends here; one announced as 16385 fails
    // acceptableHead above and gives kBadReply.
    throw UserError(std::string(kReplyTooLarge));
  }
  if (!acceptableHead(response)) throw UserError(std::string(kBadReply));
  // The status is left to parse, so a 503 with a JSON error can still show the service's own text.
  co_return AudioPreparation::parse(response.status, response.body, expected);
}

void NativePlayer::preparationExpired(std::int64_t ticket) {
  if (generation() != ticket || !needsPreparation_) return;
  // The cancelled task swallows its CancellationError, so the text set below is the one that
  // remains.
  preparationTask_.cancel();
  fail(std::string(kPreparationExpired));
}

}  // namespace harmonova
