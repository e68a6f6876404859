#include "player/native_imports.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "base/remove_quietly.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/user_error.h"
#include "library/local_audio_files.h"
#include "player/native_background_time.h"
#include "player/native_offline_library.h"
#include "player/native_snapshots.h"
#include "policy/imported_audio_metadata.h"
#include "runtime/cancellation.h"
#include "runtime/run_on_worker.h"
#include "runtime/timeout.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kImportName = "Harmonova audio import";
constexpr std::string_view kBusy = "Дождись окончания текущего импорта.";
constexpr std::string_view kFileCount = "Выбери до 20 аудиофайлов.";
constexpr std::string_view kLibraryFull = "Офлайн-хранилище заполнено. Удали ненужные записи.";
constexpr std::string_view kImportFailed =
    "Не удалось импортировать аудио. Проверь доступ к файлу и свободное место.";
constexpr std::string_view kNotPlayable = "Система не может воспроизвести этот аудиофайл.";
constexpr std::string_view kNoDetails = "Не удалось прочитать сведения об аудио.";
constexpr std::string_view kCannotOpen = "Не удалось открыть выбранный файл.";

constexpr std::size_t kMostFiles = 20;
// A copy must have room for more than the bytes of an empty or damaged file.
constexpr std::int64_t kLeastRoom = 129;
constexpr double kLongestSeconds = 86400;
// The metadata reader's budget, and how many of its items it looks at.
constexpr Duration kMetadataBudget = 3s;
constexpr std::size_t kMetadataItems = 64;
constexpr std::size_t kCandidates = 4;

// A staged copy that is removed when its holder goes away, however the
// import of its file ends: refused, failed, cancelled (also while the result
// was on its way back from the worker), or committed, when the commit has
// moved it and the removal finds nothing.
class StagedCopy {
 public:
  explicit StagedCopy(LocalAudioFiles::Staged staged) : staged_(std::move(staged)) {}
  StagedCopy(StagedCopy&& other) noexcept : staged_(std::move(other.staged_)) { other.staged_.url.clear(); }
  StagedCopy& operator=(StagedCopy&&) = delete;
  ~StagedCopy() {
    if (!staged_.url.empty()) removeQuietly(staged_.url);
  }

  [[nodiscard]] const LocalAudioFiles::Staged& operator*() const noexcept { return staged_; }
  [[nodiscard]] const LocalAudioFiles::Staged* operator->() const noexcept { return &staged_; }

 private:
  LocalAudioFiles::Staged staged_;
};

// copyImportedAudio()
//
// Stages the picked file `picked` into the library `directory` (at most
// `maximum` bytes), within the file's access and coordinated read. Throws
// what staging throws, the coordination's own error (the copy, if one was
// made, removed first), or UserError when the coordination never let it
// read. Worker thread; blocks.
LocalAudioFiles::Staged copyImportedAudio(PickedFileAccess& access, const std::filesystem::path& picked,
                                          const std::filesystem::path& directory, std::int64_t maximum,
                                          const std::atomic<bool>& cancelled) {
  const bool granted = access.startAccessing(picked);
  ScopeExit stop([&]() noexcept {
    if (granted) access.stopAccessing(picked);
  });
  std::optional<LocalAudioFiles::Staged> staged;
  std::exception_ptr stagingError;
  bool read = false;
  const std::exception_ptr coordinationError =
      access.coordinateReading(picked, [&](const std::filesystem::path& readable) {
        read = true;
        try {
          staged = LocalAudioFiles::stage(readable, directory, maximum, cancelled);
        } catch (...) {
          stagingError = std::current_exception();
        }
      });
  if (coordinationError) {
    // Nothing would ever commit this copy; only the next start would find it.
    if (staged) removeQuietly(staged->url);
    std::rethrow_exception(coordinationError);
  }
  if (!read) throw UserError(std::string(kCannotOpen));
  if (stagingError) std::rethrow_exception(stagingError);
  return std::move(*staged);
}

// The first of at most kCandidates items under `key` whose text is not blank,
// as loaded.
Task<std::optional<std::string>> firstText(const std::vector<std::shared_ptr<MetadataItem>>& items,
                                           MetadataItem::Key key) {
  std::size_t tried = 0;
  for (const std::shared_ptr<MetadataItem>& item : items) {
    if (item->commonKey() != key) continue;
    if (tried++ == kCandidates) break;
    checkCancellation();
    std::optional<std::string> value = co_await item->loadStringValue();
    if (value && !isBlank(*value)) co_return value;
  }
  co_return std::nullopt;
}

// Title and artist from the asset's common metadata; the fallback when any
// load fails or the task is cancelled.
Task<ImportedAudioMetadata> loadMetadata(std::shared_ptr<FileAsset> asset, std::string fallbackTitle) {
  try {
    std::vector<std::shared_ptr<MetadataItem>> items = co_await asset->loadCommonMetadata();
    if (items.size() > kMetadataItems) items.resize(kMetadataItems);
    const std::optional<std::string> title = co_await firstText(items, MetadataItem::Key::title);
    const std::optional<std::string> artist = co_await firstText(items, MetadataItem::Key::artist);
    co_return ImportedAudioMetadata(title, artist, fallbackTitle);
  } catch (const std::exception&) {
    co_return ImportedAudioMetadata(std::nullopt, std::nullopt, fallbackTitle);
  }
}

// importedMetadata()
//
// loadMetadata() given at most kMetadataBudget: a file whose tags hang must
// not hold the import up, it gets the fallback. Cancelling the import
// abandons the asset's loads.
Task<ImportedAudioMetadata> importedMetadata(std::shared_ptr<FileAsset> asset, std::string fallbackTitle) {
  try {
    co_return co_await withTimeout(kMetadataBudget, loadMetadata(asset, fallbackTitle));
  } catch (const TimeoutError&) {
    asset->cancelLoading();
    co_return ImportedAudioMetadata(std::nullopt, std::nullopt, fallbackTitle);
  } catch (const CancellationError&) {
    asset->cancelLoading();
    throw;
  }
}

}  // namespace

NativeImports::NativeImports(MainLoop& loop, UuidSource& uuids, BackgroundTime& backgroundTime, FileAssets& fileAssets,
                             PickedFileAccess& pickedFiles, NativeOfflineLibrary& library, NativeSnapshots& snapshots)
    : loop_(loop),
      uuids_(uuids),
      backgroundTime_(backgroundTime),
      fileAssets_(fileAssets),
      pickedFiles_(pickedFiles),
      library_(library),
      snapshots_(snapshots) {}

void NativeImports::importAudio(std::vector<std::filesystem::path> files) {
  if (importTask_.valid()) {
    importEvent({{"state", "error"}, {"import", true}, {"importing", true}, {"error", kBusy}});
    return;
  }
  if (files.empty() || files.size() > kMostFiles) {
    importEvent({{"state", "error"}, {"import", true}, {"importing", false}, {"error", kFileCount}});
    return;
  }
  const Ticket ticket = uuids_.newUuid();
  importTicket_ = ticket;
  importEvent({{"state", "loading"}, {"import", true}, {"importing", true}});
  importTask_ = spawn(loop_, importJob(std::move(files), ticket));
}

void NativeImports::importCancelled() { importEvent({{"state", "cancelled"}, {"import", true}, {"importing", false}}); }

void NativeImports::importEvent(const Json& detail) { snapshots_.emit("download", detail); }

Task<void> NativeImports::importJob(std::vector<std::filesystem::path> files, Ticket ticket) {
  // Like a download, the job never starts once its player is gone.
  const WeakHandle alive = alive_.handle();
  NativeBackgroundTime background(backgroundTime_, loop_);
  background.start(kImportName, [this, alive, ticket] {
    if (alive && importTicket_ == ticket) importTask_.cancel();
  });

  for (const std::filesystem::path& picked : files) {
    std::optional<std::string> failure;
    try {
      co_await importFile(picked);
    } catch (const CancellationError&) {
      if (alive) importCancelled();
      break;
    } catch (const UserError& error) {
      failure = error.message();
    } catch (const std::exception&) {
      failure = std::string(kImportFailed);
    }
    if (!alive) break;
    if (failure) importEvent({{"state", "error"}, {"import", true}, {"importing", true}, {"error", *failure}});
  }

  background.end();
  if (!alive) co_return;
  if (importTicket_ == ticket) {
    importTicket_.reset();
    importTask_ = {};
  }
  importEvent({{"state", "list"}, {"import", true}, {"importing", false}, {"tracks", library_.objects()}});
}

Task<void> NativeImports::importFile(std::filesystem::path picked) {
  checkCancellation();
  const std::int64_t room = LocalAudioFiles::quota - library_.storedBytes();
  const std::int64_t limit = std::min(LocalAudioFiles::maximumBytes, room);
  if (limit < kLeastRoom) throw UserError(std::string(kLibraryFull));

  auto copy = [&access = pickedFiles_, picked, directory = library_.directory(), limit](
                  const std::atomic<bool>& cancelled) {
    return StagedCopy(copyImportedAudio(access, picked, directory, limit, cancelled));
  };
  const StagedCopy staged = co_await runOnWorker(std::move(copy));
  checkCancellation();

  const std::shared_ptr<FileAsset> asset = fileAssets_.open(staged->url);
  const bool playable = co_await asset->loadPlayable();
  const double seconds = co_await asset->loadDuration();
  const std::vector<std::shared_ptr<AudioTrack>> audio = co_await asset->loadAudioTracks();
  if (!playable || audio.empty() || !std::isfinite(seconds) || seconds <= 0 || seconds > kLongestSeconds) {
    throw UserError(std::string(kNotPlayable));
  }
  const ImportedAudioMetadata metadata = co_await importedMetadata(asset, staged->title);
  const std::optional<SavedTrack> track =
      SavedTrack::imported(staged->id, metadata.title, metadata.artist, seconds, staged->fileExtension);
  if (!track) throw UserError(std::string(kNoDetails));
  checkCancellation();

  if (staged->bytes > LocalAudioFiles::quota - library_.storedBytes()) throw UserError(std::string(kLibraryFull));
  library_.addImport(*track, staged->url);
  importEvent({{"id", track->id()}, {"state", "ready"}, {"import", true}, {"importing", true},
               {"tracks", library_.objects()}});
}

}  // namespace harmonova
