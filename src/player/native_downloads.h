// NativeDownloads: downloads into the offline library, the removal of a saved
// track and the library list sent to the page: the part of NativePlayer's
// interface that saves catalog tracks.
//
// One download job per requested id, each holding background time, reported
// as "download" events ("loading", then "ready" or "error"). A job checks the
// reply (an MP3 of the size announced, not a short excerpt of the track) and
// the library's quota before the file and the index are committed together.
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/background_time.h"
#include "platform/file_asset.h"
#include "platform/http_session.h"
#include "player/native_audio_preparer.h"
#include "player/published.h"
#include "policy/saved_track.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/uuid_source.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeOfflineLibrary;
class NativeSnapshots;

class NativeDownloads {
 public:
  // Published: the saved offline library, in the order of "index.json".
  [[nodiscard]] const Published<std::vector<SavedTrack>>& tracks() const noexcept;

  // download()
  //
  // Saves `track` (a catalog stream or reference) into the offline library:
  // one job per requested id, reported as "download" events ("loading", then
  // "ready" or "error"). An imported track lists the library instead, a saved
  // id is "ready" at once, and a request while its id's job runs sends nothing.
  void download(SavedTrack track);

  // removeDownload()
  //
  // Takes the saved track `id` out of the library: cancels that id's download
  // job, rewrites the index without it, deletes its file and sends the list.
  // An id that is not saved changes nothing and sends nothing.
  void removeDownload(std::string_view id);

  // listDownloads()
  //
  // Sends the library as "download" {"state": "list", "tracks": ...} and
  // publishes.
  void listDownloads();

  // storedBytes()
  //
  // The bytes of all audio files in the library directory now, listed or not.
  [[nodiscard]] std::int64_t storedBytes() const;

 protected:
  NativeDownloads(MainLoop& loop, UuidSource& uuids, BackgroundTime& backgroundTime, HttpSessionFactory& httpSessions,
                  FileAssets& fileAssets, NativeOfflineLibrary& library, NativeSnapshots& snapshots);
  ~NativeDownloads() = default;
  NativeDownloads(const NativeDownloads&) = delete;
  NativeDownloads& operator=(const NativeDownloads&) = delete;

 private:
  // A random UUID: tells a job from a later one of the same id.
  using Ticket = std::string;

  void downloadEvent(const Json& detail);
  [[nodiscard]] Task<void> downloadJob(SavedTrack track, Ticket ticket);
  [[nodiscard]] Task<void> saveDownload(SavedTrack track);
  void downloadExpired(const std::string& id, const Ticket& ticket);

  MainLoop& loop_;
  UuidSource& uuids_;
  BackgroundTime& backgroundTime_;
  HttpSessionFactory& httpSessions_;
  FileAssets& fileAssets_;
  NativeOfflineLibrary& library_;
  NativeSnapshots& snapshots_;
  NativeAudioPreparer preparer_;
  // Keyed by the id as requested.
  std::map<std::string, TaskHandle<>, std::less<>> downloadTasks_;
  std::map<std::string, Ticket, std::less<>> downloadTickets_;
  // Expires with the downloads, so that work that unwinds after them (a
  // job's clean-up, a background-time expiry) can tell they are gone.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
