#pragma once
// AtomicFile: whole-file replacement that a reader never sees half done, for
// the offline library's index and commit markers (and any other small file
// that must survive a crash either old or new).
//
// The bytes go to a hidden side file in the target's own directory (so the
// final rename never crosses file systems), are flushed to storage, and then
// replace the target in one rename; the directory is flushed afterwards so
// the rename itself survives a power loss. The side file's name,
// ".write-" + UUID + ".tmp", matches none of the library's file patterns.
//
// Synchronous, blocking; any thread. Concurrent writers of one target must
// be serialised by the caller (the library's writers all run on the main loop).

#include <filesystem>
#include <string_view>

namespace harmonova::AtomicFile {

// write()
//
// Replaces the file at `target` with `bytes`. Throws std::system_error
// (generic category, the errno of the failing call) when the side file cannot
// be created, written, flushed or renamed; then the side file is gone and
// `target` keeps its previous content. A failure to flush the directory after
// the rename is not reported: the new content is already in place.
//   AtomicFile::write(dir / "index.json", "[]");
void write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace harmonova::AtomicFile
