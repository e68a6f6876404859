// DemoAudioFiles: the MP3 files of the demo's tracks in a cache folder. Each
// is made once (rendered by DemoMusic, encoded at a constant 160 kbit/s with
// its title, artist and album in an ID3v2 tag, written under a temporary name
// and renamed into place) and reused by every later start.
//
//   DemoAudioFiles files(xdg::cacheHome() / "harmonova-demo");   // starts making the missing ones
//   if (auto path = files.file(track)) serve(*path);
//
// The missing files are made one after another on a thread of the object's
// own; the destructor lets it finish the file it is making and joins it.
// file() and wait() are thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "demo/demo_catalog.h"

namespace harmonova {

class DemoAudioFiles {
 public:
  // What became of one track's file.
  enum class State { making, ready, failed };

  // Starts at once; throws std::filesystem::filesystem_error when `directory`
  // cannot be made.
  explicit DemoAudioFiles(std::filesystem::path directory);
  ~DemoAudioFiles();
  DemoAudioFiles(const DemoAudioFiles&) = delete;
  DemoAudioFiles& operator=(const DemoAudioFiles&) = delete;

  [[nodiscard]] State state(const DemoTrack& track) const;
  // The finished file of `track`, or nothing while it is made or when it failed.
  [[nodiscard]] std::optional<std::filesystem::path> file(const DemoTrack& track) const;
  // Blocks until no file is being made any more.
  void wait() const;

  // Where `track`'s file lives in `directory`. The name carries the recipe's
  // version, so that a changed recipe makes its files again.
  [[nodiscard]] static std::filesystem::path pathOf(const std::filesystem::path& directory, const DemoTrack& track);

 private:
  void makeMissing();

  const std::filesystem::path directory_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, State> states_;
  std::atomic<bool> stopping_ = false;
  std::thread maker_;
};

}  // namespace harmonova
