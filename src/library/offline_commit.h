#pragma once
// OfflineCommit: the one step that puts a finished audio file into the
// offline library together with the index that names it.
//
// The audio file gets its final name first and the index is written after
// it, so an index never names a file that is not there yet. A crash between
// the two leaves an audio file no index entry names (it counts toward
// LocalAudioFiles::storedBytes until the next start's recovery deletes it).
//
// Main loop only: every writer of "index.json" runs there, which is what
// keeps them from racing without a lock. Synchronous, blocking.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace harmonova::OfflineCommit {

// The largest index any writer may write and the reader accepts.
inline constexpr std::size_t maximumIndexBytes = 1'000'000;

// install()
//
// Flushes `temporary` to storage, moves it to `destination` (replacing a file
// already there) and then writes `data` to `index` atomically. Throws:
//   - UserError "Не удалось сохранить библиотеку. Удали ненужные записи и
//     повтори." when a path is not an absolute file path or `data` is longer
//     than maximumIndexBytes; nothing is touched;
//   - std::system_error (generic category, the errno of open, fsync or rename)
//     when the flush or the move fails; nothing is touched, `temporary` stays
//     where it was;
//   - the error of the index write (see AtomicFile::write); `destination` is
//     removed again and the index keeps its previous content.
// Never removes `temporary` on failure: its caller does.
void install(const std::filesystem::path& temporary, const std::filesystem::path& destination,
             const std::filesystem::path& index, std::string_view data);

}  // namespace harmonova::OfflineCommit
