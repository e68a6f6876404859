// NativePlayer: downloads into the offline library, the removal of a saved
// track and the library list sent to the page.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/scope_exit.h"
#include "base/user_error.h"
#include "library/local_audio_files.h"
#include "library/offline_commit.h"
#include "platform/http_session.h"
#include "player/native_background_time.h"
#include "player/native_player.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "service/native_catalog.h"
#include "service/no_redirects.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kSaveFailed = "Не удалось сохранить трек. Проверь сеть и свободное место.";
constexpr std::string_view kLibraryFull = "Офлайн-хранилище заполнено. Удали ненужные загрузки.";
constexpr std::string_view kNoAudioAddress = "Не удалось восстановить адрес аудио.";
constexpr std::string_view kNotReady = "Аудио ещё не готово. Запусти трек и повтори сохранение.";
constexpr std::string_view kIncomplete = "Аудиофайл получен не полностью или превышает лимит загрузки.";
constexpr std::string_view kNotMp3 = "Сервер не вернул MP3.";
constexpr std::string_view kExcerpt = "Источник отдал только отрывок. Загрузка не сохранена.";
constexpr std::string_view kRemovalFailed = "Не удалось удалить загрузку. Повтори попытку.";

// Both the idle and the whole-transfer limit of one download.
constexpr Duration kTransferTimeout = 125s;
// A body this small cannot be a playable MP3.
constexpr std::int64_t kDamagedBytes = 128;
// Only a track announced longer than this must arrive nearly whole.
constexpr double kExcerptCheckSeconds = 20;
constexpr double kLeastShare = 0.8;

// An ID3 tag, or an MPEG audio frame (11 sync bits set).
bool startsLikeMp3(std::string_view head) {
  if (head.starts_with("ID3")) return true;
  return head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
         (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

// The first three bytes of `file` (fewer when it is shorter).
std::string headOf(const std::filesystem::path& file) {
  FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor.valid()) throw std::system_error(errno, std::generic_category(), "open");
  const std::optional<std::string> head = descriptor.readAtMost(2);
  if (!head) throw std::system_error(errno, std::generic_category(), "read");
  if (const int error = descriptor.closeChecked()) throw std::system_error(error, std::generic_category(), "close");
  return *head;
}

void removeQuietly(const std::filesystem::path& file) noexcept {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace

void NativePlayer::download(SavedTrack track) {
  if (track.isLocal()) {
    listDownloads();
    return;
  }
  const std::string id = track.id();
  if (savedTrack(id) != nullptr) {
    downloadEvent({{"id", id}, {"state", "ready"}, {"tracks", libraryObjects()}});
    return;
  }
  if (downloadTasks_.contains(id)) return;
  downloadEvent({{"id", id}, {"state", "loading"}});
  const Ticket ticket = platform_.uuids.newUuid();
  downloadTickets_.insert_or_assign(id, ticket);
  downloadTasks_.insert_or_assign(id, spawn(platform_.loop, downloadJob(std::move(track), ticket)));
}

void NativePlayer::listDownloads() {
  downloadEvent({{"state", "list"}, {"tracks", libraryObjects()}});
  publish();
}

void NativePlayer::removeDownload(std::string_view id) {
  const SavedTrack* saved = savedTrack(id);
  if (saved == nullptr) return;
  const SavedTrack track = *saved;
  // Its entries stay until the job's own clean-up, so no second job can
  // start before this one has ended.
  if (auto job = downloadTasks_.find(id); job != downloadTasks_.end()) job->second.cancel();

  std::vector<SavedTrack> remaining;
  std::copy_if(tracks_->begin(), tracks_->end(), std::back_inserter(remaining),
               [&](const SavedTrack& t) { return t.id() != id; });
  // The index goes first: a crash after it leaves an unlisted file (which
  // the next start's recovery deletes), never an entry without its file.
  try {
    AtomicFile::write(index_, serializeJson(SavedTrack::encodeList(remaining)));
  } catch (const std::exception&) {
    downloadEvent({{"id", std::string(id)}, {"state", "error"}, {"error", kRemovalFailed}});
    return;
  }
  tracks_ = std::move(remaining);
  if (const std::optional<std::filesystem::path> audio = file(track)) removeQuietly(*audio);
  listDownloads();
}

std::int64_t NativePlayer::storedBytes() const { return LocalAudioFiles::storedBytes(directory_); }

const SavedTrack* NativePlayer::savedTrack(std::string_view id) const {
  auto found = std::find_if(tracks_->begin(), tracks_->end(), [&](const SavedTrack& t) { return t.id() == id; });
  return found != tracks_->end() ? &*found : nullptr;
}

std::optional<std::filesystem::path> NativePlayer::file(const SavedTrack& track) const {
  const std::optional<std::string> name = LocalAudioFiles::filename(track);
  if (!name) return std::nullopt;
  return directory_ / *name;
}

Json NativePlayer::libraryObjects() const {
  Json objects = Json::array();
  for (const SavedTrack& track : *tracks_) objects.push_back(track.object());
  return objects;
}

void NativePlayer::downloadEvent(Json detail) {
  if (emit_) emit_("download", detail);
}

Task<void> NativePlayer::downloadJob(SavedTrack track, Ticket ticket) {
  // A job whose player went away before its first turn never starts (its
  // handle went with the player), so the player is here now.
  const WeakHandle alive = alive_.handle();
  const std::string id = track.id();
  NativeBackgroundTime background(platform_.backgroundTime, platform_.loop);
  background.start([this, alive, id, ticket] {
    if (alive) downloadExpired(id, ticket);
  });

  std::optional<std::string> failure;
  try {
    co_await saveDownload(std::move(track));
  } catch (const UserError& error) {
    failure = error.message();
  } catch (const std::exception&) {
    // Transport, time-outs, the byte limit, the file system, and this job's
    // own cancellation (expiry, or the removal of its id).
    failure = std::string(kSaveFailed);
  }
  // Cancelled because the player went away: nobody is left to tell.
  if (alive && failure) downloadEvent({{"id", id}, {"state", "error"}, {"error", *failure}});
  background.end();
  if (!alive) co_return;
  if (auto current = downloadTickets_.find(id); current != downloadTickets_.end() && current->second == ticket) {
    downloadTickets_.erase(current);
    downloadTasks_.erase(id);
  }
}

Task<void> NativePlayer::saveDownload(SavedTrack track) {
  const std::string id = track.id();
  const SavedTrack resolved = co_await NativeCatalog::resolve(track, NativeCatalog::fetcher(platform_.httpSessions));
  checkCancellation();
  if (savedTrack(resolved.id()) != nullptr) {
    downloadEvent({{"id", id}, {"state", "ready"}, {"track", resolved.object()}, {"previousId", id},
                   {"tracks", libraryObjects()}});
    co_return;
  }
  if (track.isCatalogReference()) {
    co_await awaitPrepared(resolved.audioUrl());
    checkCancellation();
  }

  const std::int64_t stored = storedBytes();
  if (stored >= LocalAudioFiles::quota) throw UserError(std::string(kLibraryFull));
  const std::optional<Url> url = MediaPolicy::audio(resolved.audioUrl());
  if (!url) throw UserError(std::string(kNoAudioAddress));

  // The body goes straight into the library's directory, so the install is
  // a rename on one file system. The session ends with the transfer.
  std::shared_ptr<HttpSession> session =
      platform_.httpSessions.makeSession(ephemeralSessionConfiguration(kTransferTimeout, LocalAudioFiles::maximumBytes));
  HttpRequest request{.url = url->text(), .timeout = kTransferTimeout, .downloadDirectory = directory_};
  HttpResponse response = co_await performAsync(std::move(session), std::move(request));
  const std::filesystem::path temporary = response.file;
  ScopeExit removeTemporary([&temporary]() noexcept { removeQuietly(temporary); });

  // A refused redirect is its own reply, so it ends here too.
  if (response.status != 200 || response.mimeType != "audio/mpeg") throw UserError(std::string(kNotReady));
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(temporary));
  if (size <= kDamagedBytes || size > LocalAudioFiles::maximumBytes || size > LocalAudioFiles::quota - stored ||
      (response.expectedContentLength >= 0 && response.expectedContentLength != size)) {
    throw UserError(std::string(kIncomplete));
  }
  if (!startsLikeMp3(headOf(temporary))) throw UserError(std::string(kNotMp3));
  const std::shared_ptr<FileAsset> asset = platform_.fileAssets.open(temporary);
  const double duration = co_await asset->loadDuration();
  if (!std::isfinite(duration) || duration <= 0 ||
      (resolved.duration() > kExcerptCheckSeconds && duration < kLeastShare * resolved.duration())) {
    throw UserError(std::string(kExcerpt));
  }
  checkCancellation();

  // From here to the event nothing suspends: no other job, removal or list
  // comes between the last look at the library and the new one.
  const std::int64_t current = storedBytes();
  if (savedTrack(resolved.id()) != nullptr) {
    listDownloads();
    co_return;
  }
  if (size > LocalAudioFiles::quota - current) throw UserError(std::string(kLibraryFull));
  const std::optional<std::filesystem::path> destination = file(resolved);
  if (!destination) throw std::runtime_error("a resolved track without a library file name");
  std::vector<SavedTrack> updated = *tracks_;
  updated.push_back(resolved);
  LocalAudioFiles::requireWritable(indexState_);
  OfflineCommit::install(temporary, *destination, index_, serializeJson(SavedTrack::encodeList(updated)));
  tracks_ = std::move(updated);
  downloadEvent({{"id", id}, {"state", "ready"}, {"track", resolved.object()}, {"previousId", id},
                 {"tracks", libraryObjects()}});
}

void NativePlayer::downloadExpired(const std::string& id, const Ticket& ticket) {
  auto current = downloadTickets_.find(id);
  if (current == downloadTickets_.end() || current->second != ticket) return;
  if (auto job = downloadTasks_.find(id); job != downloadTasks_.end()) job->second.cancel();
}

}  // namespace harmonova
