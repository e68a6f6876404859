#include "player/native_downloads.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_descriptor.h"
#include "base/remove_quietly.h"
#include "base/scope_exit.h"
#include "base/user_error.h"
#include "library/local_audio_files.h"
#include "player/native_background_time.h"
#include "player/native_offline_library.h"
#include "player/native_snapshots.h"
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

}  // namespace

NativeDownloads::NativeDownloads(MainLoop& loop, UuidSource& uuids, BackgroundTime& backgroundTime,
                                 HttpSessionFactory& httpSessions, FileAssets& fileAssets,
                                 NativeOfflineLibrary& library, NativeSnapshots& snapshots)
    : loop_(loop),
      uuids_(uuids),
      backgroundTime_(backgroundTime),
      httpSessions_(httpSessions),
      fileAssets_(fileAssets),
      library_(library),
      snapshots_(snapshots),
      preparer_(httpSessions, loop) {}

const Published<std::vector<SavedTrack>>& NativeDownloads::tracks() const noexcept { return library_.tracks(); }

void NativeDownloads::download(SavedTrack track) {
  if (track.isLocal()) {
    listDownloads();
    return;
  }
  const std::string id = track.id();
  if (library_.savedTrack(id) != nullptr) {
    downloadEvent({{"id", id}, {"state", "ready"}, {"tracks", library_.objects()}});
    return;
  }
  if (downloadTasks_.contains(id)) return;
  downloadEvent({{"id", id}, {"state", "loading"}});
  const Ticket ticket = uuids_.newUuid();
  downloadTickets_.insert_or_assign(id, ticket);
  downloadTasks_.insert_or_assign(id, spawn(loop_, downloadJob(std::move(track), ticket)));
}

void NativeDownloads::listDownloads() {
  downloadEvent({{"state", "list"}, {"tracks", library_.objects()}});
  snapshots_.publish();
}

void NativeDownloads::removeDownload(std::string_view id) {
  const SavedTrack* saved = library_.savedTrack(id);
  if (saved == nullptr) return;
  const SavedTrack track = *saved;
  // Its entries stay until the job's own clean-up, so no second job can
  // start before this one has ended.
  if (auto job = downloadTasks_.find(id); job != downloadTasks_.end()) job->second.cancel();
  try {
    library_.remove(track);
  } catch (const std::exception&) {
    downloadEvent({{"id", std::string(id)}, {"state", "error"}, {"error", kRemovalFailed}});
    return;
  }
  listDownloads();
}

std::int64_t NativeDownloads::storedBytes() const { return library_.storedBytes(); }

void NativeDownloads::downloadEvent(const Json& detail) { snapshots_.emit("download", detail); }

Task<void> NativeDownloads::downloadJob(SavedTrack track, Ticket ticket) {
  // A job whose player went away before its first turn never starts (its
  // handle went with the player), so the player is here now.
  const WeakHandle alive = alive_.handle();
  const std::string id = track.id();
  NativeBackgroundTime background(backgroundTime_, loop_);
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

Task<void> NativeDownloads::saveDownload(SavedTrack track) {
  const std::string id = track.id();
  const SavedTrack resolved = co_await NativeCatalog::resolve(track, NativeCatalog::fetcher(httpSessions_));
  checkCancellation();
  if (library_.savedTrack(resolved.id()) != nullptr) {
    downloadEvent({{"id", id}, {"state", "ready"}, {"track", resolved.object()}, {"previousId", id},
                   {"tracks", library_.objects()}});
    co_return;
  }
  if (track.isCatalogReference()) {
    co_await preparer_.awaitPrepared(resolved.audioUrl());
    checkCancellation();
  }

  const std::int64_t stored = library_.storedBytes();
  if (stored >= LocalAudioFiles::quota) throw UserError(std::string(kLibraryFull));
  const std::optional<Url> url = MediaPolicy::audio(resolved.audioUrl());
  if (!url) throw UserError(std::string(kNoAudioAddress));

  // The body goes straight into the library's directory, so the install is
  // a rename on one file system. The session ends with the transfer.
  std::shared_ptr<HttpSession> session =
      httpSessions_.makeSession(ephemeralSessionConfiguration(kTransferTimeout, LocalAudioFiles::maximumBytes));
  HttpRequest request{.url = url->text(), .timeout = kTransferTimeout, .downloadDirectory = library_.directory()};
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
  const std::shared_ptr<FileAsset> asset = fileAssets_.open(temporary);
  const double duration = co_await asset->loadDuration();
  if (!std::isfinite(duration) || duration <= 0 ||
      (resolved.duration() > kExcerptCheckSeconds && duration < kLeastShare * resolved.duration())) {
    throw UserError(std::string(kExcerpt));
  }
  checkCancellation();

  // From here to the event nothing suspends: no other job, removal or list
  // comes between the last look at the library and the new one.
  const std::int64_t current = library_.storedBytes();
  if (library_.savedTrack(resolved.id()) != nullptr) {
    listDownloads();
    co_return;
  }
  if (size > LocalAudioFiles::quota - current) throw UserError(std::string(kLibraryFull));
  library_.addDownload(resolved, temporary);
  downloadEvent({{"id", id}, {"state", "ready"}, {"track", resolved.object()}, {"previousId", id},
                 {"tracks", library_.objects()}});
}

void NativeDownloads::downloadExpired(const std::string& id, const Ticket& ticket) {
  auto current = downloadTickets_.find(id);
  if (current == downloadTickets_.end() || current->second != ticket) return;
  if (auto job = downloadTasks_.find(id); job != downloadTasks_.end()) job->second.cancel();
}

}  // namespace harmonova
