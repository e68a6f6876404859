#pragma once
// LocalAudioFiles: the offline library's files on disk (the "Offline"
// directory of the application's data directory): the accepted formats and
// limits, how each file is named, how the space in use is measured, the
// index read at start-up, and the import of a picked file in three steps:
// stage (copy into a hidden staging file), commit (marker, move, index) and
// recover (finish or discard what a crash left behind).
//
// The library is flat. Its files:
//   "index.json"                          the index: a JSON array of stored tracks
//   catalog id + ".mp3"                   a downloaded track ("123.mp3")
//   "local-" + UUID + "." + extension     an imported file
//   ".import-" + UUID + "." + extension   a staging copy (mode 0600)
//   ".local-" + UUID + ".pending.json"    a commit marker: the track being committed
//   ".write-" + UUID + ".tmp"             the side file of an atomic write in progress
//   ".download-" + 6 characters           the body of a download in progress
//   "index.json.unreadable-" + UUID       an index that could not be used, as it was
// A symbolic link is never a library file: entries are read with lstat.
//
// No state of its own; each call works on the file system and blocks. Threads:
// `stage` runs on a worker and touches only its own staging file; everything
// that writes the index (`commit`, `recover`, OfflineCommit::install) runs on
// the main loop, which serialises the writers. The others may run anywhere.
// Paths are built only from the caller's directory and names these functions
// have validated.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/offline_commit.h"
#include "policy/audio_file_extensions.h"
#include "policy/saved_track.h"

namespace harmonova::LocalAudioFiles {

// The largest audio file of the library, in bytes (decimal, not MiB).
inline constexpr std::int64_t maximumBytes = 20'000'000;
// The most bytes of audio the whole library may hold (2^28).
inline constexpr std::int64_t quota = 268'435'456;

// filename()
//
// The name of the track's audio file in the library, or nothing: for a local
// track with a "local:" + lower-case UUID id and an accepted extension,
// "local-" + UUID + "." + extension; for any other track with a catalog id,
// id + ".mp3".
//   filename(local "local:0123abcd-...", "flac") == "local-0123abcd-....flac"
//   filename(stream "123") == "123.mp3";  filename(reference "ref:https://...") == nothing
[[nodiscard]] std::optional<std::string> filename(const SavedTrack& track);

// existing()
//
// The track's audio file in `directory` when it is a regular file (not a
// symbolic link) of 1 to maximumBytes bytes; nothing otherwise, also when
// `directory` is not an absolute path or the file cannot be examined.
[[nodiscard]] std::optional<std::filesystem::path> existing(const SavedTrack& track,
                                                            const std::filesystem::path& directory);

// storedBytes()
//
// The bytes of all audio files in `directory` (named like a download or an
// import; regular files, not links), whether or not the index names them.
// Index, staging files, markers and anything else count nothing; a directory
// that cannot be listed counts 0. The sum saturates instead of overflowing.
[[nodiscard]] std::int64_t storedBytes(const std::filesystem::path& directory);

// Index
//
// What readIndex() found at start-up, and so what this session may do with
// the index.
struct Index {
  enum class State {
    decoded,   // read whole and decoded: `tracks` is its list
    missing,   // there is no index yet
    setAside,  // its bytes were too many or did not decode; they are kept as
               // "index.json.unreadable-" + UUID beside it
    kept,      // not read (an open or read error, not a regular file), or
               // unusable and not movable: left as it is, and no index may be
               // written this session, since that would drop what it lists
  };
  State state = State::missing;
  std::vector<SavedTrack> tracks;  // empty unless decoded
};

// readIndex()
//
// The index at `index`, for start-up. Only an index whose bytes were read and
// are more than OfflineCommit::maximumIndexBytes, or do not decode as a list
// of stored tracks (one bad entry fails all), is renamed to
// "index.json.unreadable-" + UUID beside it, so that the next index write
// cannot destroy the only copy of the saved list. Any other failure (EMFILE,
// EACCES, a directory in its place) leaves the file untouched for a later
// start. Reads at most OfflineCommit::maximumIndexBytes + 1 bytes. Never
// throws. Main loop.
[[nodiscard]] Index readIndex(const std::filesystem::path& index);

// requireWritable()
//
// Throws UserError "Не удалось сохранить библиотеку. Удали ненужные записи и
// повтори." when the index was kept unread this session (Index::State::kept);
// every writer of the index asks first.
void requireWritable(Index::State state);

// Staged
//
// One picked file copied into the library's staging area by `stage`.
struct Staged {
  std::string id;             // "local:" + the staging UUID: the imported track's id
  std::filesystem::path url;  // the staging file
  std::string fileExtension;  // lower case, one of `audioFileExtensions`
  std::int64_t bytes = 0;     // 129 ... min(maximum, maximumBytes)
  std::string title;          // from the picked file's name; never empty, <= 300 characters
};

// stage()
//
// Copies `source` into a new ".import-" + UUID + "." + extension file of
// `directory` (created if needed), 65536 bytes at a time, and flushes it to
// storage. `maximum` is the most bytes the caller accepts for this file; the
// limit is min(maximum, maximumBytes). `cancelled` is polled after each read,
// before the chunk is written (runOnWorker's flag fits).
//
// Throws UserError with a fixed text: "Выбери аудиофайл поддерживаемого
// формата до 20 МБ." (not an absolute path, extension not accepted
// case-insensitively, maximum < 1, not a regular file or a link, or a known
// size outside 1 ... limit), "Не удалось создать копию аудио. Проверь
// свободное место." (no staging file could be created), "Аудиофайл превышает
// лимит 20 МБ." (more than the limit copied), "Аудиофайл пуст или
// повреждён." (128 bytes or fewer). Throws CancellationError when cancelled,
// and std::system_error / std::filesystem::filesystem_error for failures of
// the directory, open, read, write or flush. After any failure no staging file
// of this call remains.
//
// Any thread (a worker); touches nothing but its own staging file.
[[nodiscard]] Staged stage(const std::filesystem::path& source, const std::filesystem::path& directory,
                           std::int64_t maximum, const std::atomic<bool>& cancelled);

// commit()
//
// Brings a staged file into the library as `track`: writes the marker
// ".local-" + UUID + ".pending.json" (the track's stored form), installs the
// staging file `temporary` under the track's file name with the new index
// (OfflineCommit::install), then deletes the marker. Returns `registered`
// followed by `track`, which is what the index then holds.
//
// Throws UserError "Недопустимая локальная запись." without touching the disk
// when the track is not local, has no file name, or its id is registered, and
// "Не удалось сохранить библиотеку. Удали ненужные записи и повтори." when the
// marker would be larger than OfflineCommit::maximumIndexBytes (such a track
// cannot be listed; recovery reads every marker up to that size).
// Otherwise passes the marker write's or the install's error on; after an
// install failure the marker is deleted again and `temporary` is left to the
// caller. Does not check the quota (the caller does). Main loop only.
[[nodiscard]] std::vector<SavedTrack> commit(const SavedTrack& track, const std::filesystem::path& temporary,
                                             const std::filesystem::path& directory,
                                             const std::filesystem::path& index,
                                             const std::vector<SavedTrack>& registered);

// recover()
//
// Run once at start-up with what readIndex() found (`read`) and the list kept
// from it (`registered`: its tracks whose file exists). Finishes each
// interrupted commit whose marker is valid and whose audio file is in place,
// when the quota and the index size allow (appending the track and rewriting
// the index), drops markers of tracks already in the list and of commits cut
// off before their audio file was moved in, and deletes leftover staging
// files, the side files (".write-" + UUID + ".tmp") of atomic writes and the
// bodies (".download-" + 6 characters) of downloads a crash cut off.
//
// An audio file with a library file name that neither the index nor a commit
// marker names (a removal or a download cut off between its index write and
// its file's) is deleted too, but only when the index was decoded and no
// "index.json.unreadable-" file is in the directory: after a lost index such
// files may be all that is left of the library. A missing index beside such
// files leaves an empty "index.json.unreadable-" + UUID, so that a later
// start, whose index no longer names them, keeps them too.
//
// With a kept index nothing on disk changes. Returns the resulting list.
// Never throws; what it cannot finish stays for the next start. Main loop only.
[[nodiscard]] std::vector<SavedTrack> recover(const std::filesystem::path& directory,
                                              const std::filesystem::path& index, const Index& read,
                                              const std::vector<SavedTrack>& registered) noexcept;

}  // namespace harmonova::LocalAudioFiles
