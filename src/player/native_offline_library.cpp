/*
 * Reads and changes the saved library on disk while holding its track list in memory. load() runs
 * once, from the constructor, and sets both the list and the index state that later changes check.
 * Each change first makes sure the index may be written, then commits to disk, and assigns tracks_
 * only after that, so an exception leaves the published list as it was.
 */
#include "player/native_offline_library.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "library/local_audio_files.h"
#include "library/offline_commit.h"

namespace harmonova {

NativeOfflineLibrary::NativeOfflineLibrary(const std::filesystem::path& applicationSupport)
    : directory_(applicationSupport / "Offline"), index_(directory_ / "index.json") {
  std::error_code ignored;
  // The error_code overload reports a failure without throwing, so load() still runs.
  std::filesystem::create_directories(directory_, ignored);
  load();
}

void NativeOfflineLibrary::load() {
  const LocalAudioFiles::Index read = LocalAudioFiles::readIndex(index_);
  indexState_ = read.state;
  std::vector<SavedTrack> present;
  for (const SavedTrack& track : read.tracks) {
    if (LocalAudioFiles::existing(track, directory_)) present.push_back(track);
  }
  // Recovery gets both the full index and the filtered list: with three entries and one file gone,
  // `read` holds three and `present` two. Its result is the first list published.
  tracks_ = LocalAudioFiles::recover(directory_, index_, read, present);
}

// The pointer leads into the published vector, so use it before tracks_ is next assigned.
const SavedTrack* NativeOfflineLibrary::savedTrack(std::string_view id) const {
  auto found = std::find_if(tracks_->begin(), tracks_->end(), [&](const SavedTrack& t) { return t.id() == id; });
  return found != tracks_->end() ? &*found : nullptr;
}

// Only builds the path; the disk is not checked.
std::optional<std::filesystem::path> NativeOfflineLibrary::file(const SavedTrack& track) const {
  const std::optional<std::string> name = LocalAudioFiles::filename(track);
  if (!name) return std::nullopt;
  return directory_ / *name;
}

Json NativeOfflineLibrary::objects() const {
  Json objects = Json::array();
  for (const SavedTrack& track : *tracks_) objects.push_back(track.object());
  return objects;
}

std::int64_t NativeOfflineLibrary::storedBytes() const { return LocalAudioFiles::storedBytes(directory_); }

void NativeOfflineLibrary::remove(const SavedTrack& track) {
  std::vector<SavedTrack> remaining;
  // Drops every entry with this id: removing "a" from a, b, a leaves b.
  std::copy_if(tracks_->begin(), tracks_->end(), std::back_inserter(remaining),
               [&](const SavedTrack& t) { return t.id() != track.id(); });
  // Must come before the write, which would replace an index whose contents could not be read.
  LocalAudioFiles::requireWritable(indexState_);
  AtomicFile::write(index_, serializeJson(SavedTrack::encodeList(remaining)));
  tracks_ = std::move(remaining);
  if (const std::optional<std::filesystem::path> audio = file(track)) {
    std::error_code ignored;
    std::filesystem::remove(*audio, ignored);
  }
}

void NativeOfflineLibrary::addDownload(const SavedTrack& track, const std::filesystem::path& temporary) {
  const std::optional<std::filesystem::path> destination = file(track);
  if (!destination) throw std::runtime_error("a resolved track without a library file name");
  // Works on a copy, because install() below may throw.
  std::vector<SavedTrack> updated = *tracks_;
  updated.push_back(track);
  LocalAudioFiles::requireWritable(indexState_);
  OfflineCommit::install(temporary, *destination, index_, serializeJson(SavedTrack::encodeList(updated)));
  tracks_ = std::move(updated);
}

void NativeOfflineLibrary::addImport(const SavedTrack& track, const std::filesystem::path& staged) {
  LocalAudioFiles::requireWritable(indexState_);
  // commit() returns the whole new list; if it throws, the assignment does not happen.
  tracks_ = LocalAudioFiles::commit(track, staged, directory_, index_, *tracks_);
}

}  // namespace harmonova
