#include "library/local_audio_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/json.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "base/user_error.h"
#include "library/file_location.h"
#include "library/offline_commit.h"
#include "platform/log.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "runtime/uuid_source.h"

namespace harmonova::LocalAudioFiles {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunkBytes = 65536;
// A copy of this many bytes or fewer cannot be a playable audio file.
constexpr std::int64_t kDamagedBytes = 128;
// A marker holds one track's stored form. No byte count bounds a track (its
// caps count characters), but a track whose stored form is larger than the
// whole index can never be listed: commit refuses such a marker, and recovery
// reads every marker up to that size.
constexpr std::size_t kMaximumMarkerBytes = OfflineCommit::maximumIndexBytes;
constexpr std::size_t kMaximumTitleCharacters = 300;
// Stored tracks are flat objects in an array; this only bounds hostile nesting.
constexpr std::size_t kStoredDepth = 512;
constexpr std::string_view kLocalPrefix = "local:";
constexpr std::string_view kMarkerStart = ".local-";
constexpr std::string_view kMarkerEnd = ".pending.json";

constexpr const char* kUnsupported = "Выбери аудиофайл поддерживаемого формата до 20 МБ.";
constexpr const char* kCannotCreate = "Не удалось создать копию аудио. Проверь свободное место.";
constexpr const char* kTooLarge = "Аудиофайл превышает лимит 20 МБ.";
constexpr const char* kDamaged = "Аудиофайл пуст или повреждён.";
constexpr const char* kInvalidLocal = "Недопустимая локальная запись.";
constexpr const char* kLibraryFull = "Не удалось сохранить библиотеку. Удали ненужные записи и повтори.";
constexpr const char* kDefaultTitle = "Локальная запись";

const TextPattern& downloadPattern() {
  static const TextPattern pattern("^[1-9][0-9]{0,15}\\.mp3$");
  return pattern;
}

constexpr std::string_view kUuidPattern = "[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}";

// "\.(mp3|m4a|...)$": the name ends in one of the accepted extensions.
std::string audioExtensionEnd() {
  std::string alternatives;
  for (const std::string_view extension : audioFileExtensions) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += extension;
  }
  return "\\.(" + alternatives + ")$";
}

const TextPattern& importPattern() {
  static const TextPattern pattern("^local-" + std::string(kUuidPattern) + audioExtensionEnd());
  return pattern;
}

// The side file of an atomic write that a crash interrupted.
const TextPattern& sideFilePattern() {
  static const TextPattern pattern("^\\.write-" + std::string(kUuidPattern) + "\\.tmp$");
  return pattern;
}

// The body of a download a crash cut off (see HttpRequest::downloadDirectory:
// ".download-" and mkostemp's six characters).
const TextPattern& downloadLeftoverPattern() {
  static const TextPattern pattern("^\\.download-[A-Za-z0-9]{6}$");
  return pattern;
}

const TextPattern& stagingPattern() {
  static const TextPattern pattern("^\\.import-" + std::string(kUuidPattern) + audioExtensionEnd());
  return pattern;
}

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// The entry itself, never what a link points to.
std::optional<struct stat> linkStatus(const fs::path& path) noexcept {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// The names in `directory`, hidden ones included; nothing when it cannot be
// listed completely.
std::optional<std::vector<std::string>> listNames(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    names.push_back(it->path().filename().string());
  }
  if (error) return std::nullopt;
  return names;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
  if (b > std::numeric_limits<std::int64_t>::max() - a) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

bool registeredID(const std::vector<SavedTrack>& tracks, const std::string& id) {
  for (const SavedTrack& track : tracks) {
    if (track.id() == id) return true;
  }
  return false;
}

void removeQuietly(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

// The UUID of a local track's files, when its id has the local form.
std::optional<std::string> localUuid(const SavedTrack& track) {
  if (!MediaPolicy::localIdentifier(track.id())) return std::nullopt;
  return track.id().substr(kLocalPrefix.size());
}

std::string markerName(const std::string& uuid) { return std::string(kMarkerStart) + uuid + std::string(kMarkerEnd); }

std::string extensionOf(const fs::path& source) {
  const std::string dotted = source.extension().string();
  return asciiLowercased(dotted.empty() ? dotted : dotted.substr(1));
}

// The picked file's name without its extension, invisible characters dropped.
std::string titleFrom(const fs::path& source) {
  const std::string valid = withReplacementCharacters(source.stem().string());
  std::string kept;
  forEachScalar(valid, [&](char32_t c, std::string_view bytes) {
    if (!isControlOrFormat(c)) kept += bytes;
  });
  std::string title = cappedGraphemes(kept, kMaximumTitleCharacters);
  return title.empty() ? kDefaultTitle : title;
}

// Copies `source` into `output` chunk by chunk, flushes, and gives the byte
// count. The source is opened without following a link and checked again on
// the open descriptor, so a file swapped in after the first look is refused.
std::int64_t copyInto(const FileDescriptor& output, const fs::path& source, std::int64_t limit, const std::atomic<bool>& cancelled) {
  FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!input.valid()) {
    if (errno == ELOOP) throw UserError(kUnsupported);
    throwErrno(errno);
  }
  struct stat status {};
  if (::fstat(input.get(), &status) != 0) throwErrno(errno);
  if (!S_ISREG(status.st_mode)) throw UserError(kUnsupported);

  std::vector<char> chunk(kChunkBytes);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno);
    }
    if (got == 0) break;
    if (cancelled.load()) throw CancellationError();
    total += got;
    if (total > limit) throw UserError(kTooLarge);
    if (const int error = output.writeAll({chunk.data(), static_cast<std::size_t>(got)})) {
      throwErrno(error);
    }
  }
  if (total <= kDamagedBytes) throw UserError(kDamaged);
  if (const int error = output.sync()) throwErrno(error);
  return total;
}

std::optional<std::vector<SavedTrack>> decodeIndex(const std::string& bytes) {
  if (bytes.size() > OfflineCommit::maximumIndexBytes) return std::nullopt;
  const std::optional<Json> list = parseJson(bytes, kStoredDepth);
  if (!list) return std::nullopt;
  try {
    return SavedTrack::decodeList(*list);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What every index set aside beside `index` is named with, then a UUID.
std::string asidePrefix(const fs::path& index) { return index.filename().string() + ".unreadable-"; }

fs::path asidePath(const fs::path& index) {
  return index.parent_path() / (asidePrefix(index) + RandomUuidSource().newUuid());
}

// Keeps an index we cannot use under a name no library pattern matches, so
// the saved list is not overwritten by the next index write. False when it
// stays where it is.
bool moveAside(const fs::path& index) {
  const fs::path aside = asidePath(index);
  if (std::rename(index.c_str(), aside.c_str()) != 0) {
    const std::string reason = std::generic_category().message(errno);
    writeLog(LogLevel::info, "the offline index " + index.string() + " is unusable and cannot be moved aside (" +
                                 reason + "): it stays, and no index is written");
    return false;
  }
  writeLog(LogLevel::info,
           "the offline index " + index.string() + " is unusable: kept as " + aside.filename().string());
  return true;
}

// The track a commit marker holds, when the marker is a small regular file
// that decodes as one stored track.
std::optional<SavedTrack> readMarker(const fs::path& marker) {
  const std::optional<struct stat> entry = linkStatus(marker);
  if (!entry || !S_ISREG(entry->st_mode) || entry->st_size > static_cast<off_t>(kMaximumMarkerBytes)) {
    return std::nullopt;
  }
  FileDescriptor file(::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const std::optional<std::string> bytes = file.readAtMost(kMaximumMarkerBytes);
  if (!bytes || bytes->size() > kMaximumMarkerBytes) return std::nullopt;
  const std::optional<Json> stored = parseJson(*bytes, kStoredDepth);
  if (!stored) return std::nullopt;
  try {
    return SavedTrack::fromStored(*stored);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> fileSize(const fs::path& path) {
  const std::optional<struct stat> status = linkStatus(path);
  if (!status) return std::nullopt;
  return static_cast<std::int64_t>(status->st_size);
}

// The audio of the listed tracks only, unlike storedBytes().
std::int64_t listedBytes(const std::vector<SavedTrack>& tracks, const fs::path& directory) {
  std::int64_t total = 0;
  for (const SavedTrack& track : tracks) {
    if (const auto file = existing(track, directory)) total = saturatingAdd(total, fileSize(*file).value_or(0));
  }
  return total;
}

// One marker of the first recovery pass; every check that fails leaves the
// marker for the next start.
void finishCommit(const fs::path& directory, const fs::path& index, const std::string& name,
                  std::vector<SavedTrack>& working) {
  if (!name.starts_with(kMarkerStart) || !name.ends_with(kMarkerEnd)) return;
  const fs::path marker = directory / name;
  const std::optional<SavedTrack> track = readMarker(marker);
  if (!track || !track->isLocal()) return;
  const std::optional<std::string> uuid = localUuid(*track);
  if (!uuid || name != markerName(*uuid)) return;
  const std::optional<fs::path> audio = existing(*track, directory);
  if (!audio) {
    // The crash came before the move: nothing can finish this commit any
    // more (its staging copy goes in the second pass), so neither stays.
    const std::optional<std::string> file = filename(*track);
    struct stat status {};
    if (file && ::lstat((directory / *file).c_str(), &status) != 0 && errno == ENOENT) removeQuietly(marker);
    return;
  }
  if (registeredID(working, track->id())) {
    removeQuietly(marker);
    return;
  }
  const std::int64_t own = fileSize(*audio).value_or(quota);
  if (saturatingAdd(listedBytes(working, directory), own) > quota) return;
  std::vector<SavedTrack> next = working;
  next.push_back(*track);
  const std::string data = serializeJson(SavedTrack::encodeList(next));
  if (data.size() > OfflineCommit::maximumIndexBytes) return;
  AtomicFile::write(index, data);
  working = std::move(next);
  removeQuietly(marker);
}

// One entry of the second recovery pass: a staging file nobody will commit,
// the side file of an index or marker write that never finished, or the body
// of a download that never finished.
void discardLeftover(const fs::path& directory, const std::string& name) {
  if (!stagingPattern().search(name) && !sideFilePattern().search(name) && !downloadLeftoverPattern().search(name)) {
    return;
  }
  const fs::path file = directory / name;
  const std::optional<struct stat> status = linkStatus(file);
  if (status && S_ISREG(status->st_mode)) removeQuietly(file);
}

// The audio files the index or a commit marker names, gathered before the
// first recovery pass deletes any marker. A marker's own name covers every
// extension of its UUID, whatever its content.
std::set<std::string> namedAudio(const fs::path& directory, const std::vector<std::string>& names,
                                 const std::vector<SavedTrack>& indexed) {
  std::set<std::string> named;
  for (const SavedTrack& track : indexed) {
    if (const std::optional<std::string> file = filename(track)) named.insert(*file);
  }
  for (const std::string& name : names) {
    if (!name.starts_with(kMarkerStart) || !name.ends_with(kMarkerEnd)) continue;
    const std::string uuid = name.substr(kMarkerStart.size(), name.size() - kMarkerStart.size() - kMarkerEnd.size());
    for (const std::string_view extension : audioFileExtensions) {
      named.insert("local-" + uuid + "." + std::string(extension));
    }
    if (const std::optional<SavedTrack> track = readMarker(directory / name)) {
      if (const std::optional<std::string> file = filename(*track)) named.insert(*file);
    }
  }
  return named;
}

// An audio file of the library that nothing names: what a crash between the
// two writes of a removal or a download leaves.
bool unnamedAudio(const fs::path& directory, const std::string& name, const std::set<std::string>& named) {
  if (named.contains(name) || (!downloadPattern().search(name) && !importPattern().search(name))) return false;
  const std::optional<struct stat> status = linkStatus(directory / name);
  return status && S_ISREG(status->st_mode);
}

}  // namespace

std::optional<std::string> filename(const SavedTrack& track) {
  if (track.isLocal()) {
    const std::optional<std::string> uuid = localUuid(track);
    const std::optional<std::string>& extension = track.fileExtension();
    if (!uuid || !extension || !audioFileExtensions.contains(*extension)) return std::nullopt;
    return "local-" + *uuid + "." + *extension;
  }
  if (!MediaPolicy::identifier(track.id())) return std::nullopt;
  return track.id() + ".mp3";
}

std::optional<fs::path> existing(const SavedTrack& track, const fs::path& directory) {
  if (!isFileLocation(directory)) return std::nullopt;
  const std::optional<std::string> name = filename(track);
  if (!name) return std::nullopt;
  fs::path file = directory / *name;
  const std::optional<struct stat> status = linkStatus(file);
  if (!status || !S_ISREG(status->st_mode) || status->st_size <= 0 || status->st_size > maximumBytes) {
    return std::nullopt;
  }
  return file;
}

std::int64_t storedBytes(const fs::path& directory) {
  if (!isFileLocation(directory)) return 0;
  const std::optional<std::vector<std::string>> names = listNames(directory);
  if (!names) return 0;
  std::int64_t total = 0;
  for (const std::string& name : *names) {
    if (!downloadPattern().search(name) && !importPattern().search(name)) continue;
    const std::optional<struct stat> status = linkStatus(directory / name);
    if (!status || !S_ISREG(status->st_mode) || status->st_size < 0) continue;
    total = saturatingAdd(total, static_cast<std::int64_t>(status->st_size));
  }
  return total;
}

Index readIndex(const fs::path& index) {
  if (!isFileLocation(index)) return {Index::State::kept, {}};
  std::optional<std::string> bytes;
  {
    const FileDescriptor file(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return {errno == ENOENT ? Index::State::missing : Index::State::kept, {}};
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {Index::State::kept, {}};
    bytes = file.readAtMost(OfflineCommit::maximumIndexBytes);
  }
  if (!bytes) return {Index::State::kept, {}};
  if (std::optional<std::vector<SavedTrack>> tracks = decodeIndex(*bytes)) {
    return {Index::State::decoded, std::move(*tracks)};
  }
  return {moveAside(index) ? Index::State::setAside : Index::State::kept, {}};
}

void requireWritable(Index::State state) {
  if (state == Index::State::kept) throw UserError(kLibraryFull);
}

Staged stage(const fs::path& source, const fs::path& directory, std::int64_t maximum,
             const std::atomic<bool>& cancelled) {
  const std::string extension = extensionOf(source);
  const std::int64_t limit = std::min(maximum, maximumBytes);
  if (!isFileLocation(source) || !audioFileExtensions.contains(extension) || maximum < 1) {
    throw UserError(kUnsupported);
  }
  const std::optional<struct stat> status = linkStatus(source);
  if (!status || !S_ISREG(status->st_mode) || status->st_size < 1 || status->st_size > limit) {
    throw UserError(kUnsupported);
  }

  fs::create_directories(directory);
  const std::string uuid = RandomUuidSource().newUuid();
  const fs::path staging = directory / (".import-" + uuid + "." + extension);
  FileDescriptor output(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!output.valid()) throw UserError(kCannotCreate);
  ScopeExit removeStaging([&]() noexcept {
    output.close();
    removeQuietly(staging);
  });
  // The umask may only narrow the mode; make it exactly owner read and write.
  if (::fchmod(output.get(), 0600) != 0) throw UserError(kCannotCreate);
  const std::int64_t bytes = copyInto(output, source, limit, cancelled);
  removeStaging.release();
  return Staged{std::string(kLocalPrefix) + uuid, staging, extension, bytes, titleFrom(source)};
}

std::vector<SavedTrack> commit(const SavedTrack& track, const fs::path& temporary, const fs::path& directory,
                               const fs::path& index, const std::vector<SavedTrack>& registered) {
  const std::optional<std::string> name = filename(track);
  const std::optional<std::string> uuid = localUuid(track);
  if (!track.isLocal() || !name || !uuid || registeredID(registered, track.id())) throw UserError(kInvalidLocal);

  const fs::path marker = directory / markerName(*uuid);
  const std::string stored = serializeJson(track.stored());
  if (stored.size() > kMaximumMarkerBytes) throw UserError(kLibraryFull);
  std::vector<SavedTrack> next = registered;
  next.push_back(track);
  AtomicFile::write(marker, stored);
  // Gone on every way out: after a failed install nothing refers to it.
  const ScopeExit removeMarker([&]() noexcept { removeQuietly(marker); });
  OfflineCommit::install(temporary, directory / *name, index, serializeJson(SavedTrack::encodeList(next)));
  return next;
}

std::vector<SavedTrack> recover(const fs::path& directory, const fs::path& index, const Index& read,
                                const std::vector<SavedTrack>& registered) noexcept {
  std::vector<SavedTrack> working = registered;
  if (read.state == Index::State::kept) return working;
  std::optional<std::vector<std::string>> names;
  if (isFileLocation(directory)) names = listNames(directory);
  if (!names) return working;
  std::optional<std::set<std::string>> named;
  try {
    named = namedAudio(directory, *names, read.tracks);
  } catch (const std::exception&) {
    // Nothing unnamed is deleted at this start.
  }
  for (const std::string& name : *names) {
    try {
      finishCommit(directory, index, name, working);
    } catch (const std::exception&) {
      // Left as it is for the next start.
    }
  }
  for (const std::string& name : *names) {
    try {
      discardLeftover(directory, name);
    } catch (const std::exception&) {
    }
  }
  if (!named || read.state == Index::State::setAside) return working;
  bool indexLost = std::any_of(names->begin(), names->end(),
                               [&](const std::string& name) { return name.starts_with(asidePrefix(index)); });
  for (const std::string& name : *names) {
    if (indexLost) break;
    try {
      if (!unnamedAudio(directory, name, *named)) continue;
      if (read.state == Index::State::decoded) {
        removeQuietly(directory / name);
      } else {
        const fs::path record = asidePath(index);
        AtomicFile::write(record, "");
        writeLog(LogLevel::info, "the offline index " + index.string() + " is missing beside saved audio: " +
                                     record.filename().string() + " records the loss, and no audio is deleted");
        indexLost = true;
      }
    } catch (const std::exception&) {
    }
  }
  return working;
}

}  // namespace harmonova::LocalAudioFiles
