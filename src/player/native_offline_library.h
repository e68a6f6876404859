// NativeOfflineLibrary: the saved offline library of the native player: the
// downloaded and imported tracks, in the order of its "index.json", with their
// files in one directory ("Offline" in the application-support directory).
//
//   NativeOfflineLibrary library(applicationSupport.path());
//   if (const SavedTrack* saved = library.savedTrack("123")) play(*saved);
//
// Building it creates the directory (a failure ignored) and reads the index
// whole (at most 1,000,000 bytes), kept to the tracks whose files exist, then
// recovers the interrupted imports; it never fails. Each write keeps the index
// and the published list in step: a write that fails changes neither. An index
// that could not be read at the start is never written in that session.
//
// Main loop only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "library/local_audio_files.h"
#include "player/published.h"
#include "policy/saved_track.h"

namespace harmonova {

class NativeOfflineLibrary {
 public:
  // Why a saved local track cannot play: its file is gone from the library.
  static constexpr std::string_view kLocalFileMissing = "Локальный файл не найден. Импортируй его заново.";

  explicit NativeOfflineLibrary(const std::filesystem::path& applicationSupport);
  NativeOfflineLibrary(const NativeOfflineLibrary&) = delete;
  NativeOfflineLibrary& operator=(const NativeOfflineLibrary&) = delete;

  // Published: the saved tracks, in the order of the index.
  [[nodiscard]] const Published<std::vector<SavedTrack>>& tracks() const noexcept { return tracks_; }
  [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }

  // The saved track `id`; null when the library holds none.
  [[nodiscard]] const SavedTrack* savedTrack(std::string_view id) const;
  // The track's file in the library, when it can have one.
  [[nodiscard]] std::optional<std::filesystem::path> file(const SavedTrack& track) const;
  // The library in its page form.
  [[nodiscard]] Json objects() const;
  // The bytes of all audio files in the directory now, listed or not.
  [[nodiscard]] std::int64_t storedBytes() const;

  // remove()
  //
  // Takes `track` out: the index is rewritten without its id first (a crash
  // after it leaves an unlisted file, which the next start's recovery
  // deletes, never an entry without its file), then its file is deleted.
  // Throws what writing the index throws, changing nothing.
  void remove(const SavedTrack& track);

  // addDownload()
  //
  // Moves the downloaded body at `temporary` to the file of `track` and lists
  // the track last. Throws what the commit throws, changing nothing listed.
  void addDownload(const SavedTrack& track, const std::filesystem::path& temporary);

  // addImport()
  //
  // Commits the staged copy at `staged` as the imported `track`. Throws what
  // the commit throws, changing nothing listed.
  void addImport(const SavedTrack& track, const std::filesystem::path& staged);

 private:
  void load();

  Published<std::vector<SavedTrack>> tracks_;
  std::filesystem::path directory_;
  std::filesystem::path index_;
  // How the start found the index: one it could not read is never written
  // in this session.
  LocalAudioFiles::Index::State indexState_ = LocalAudioFiles::Index::State::missing;
};

}  // namespace harmonova
