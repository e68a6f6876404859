// NativeImports: the import of picked audio files into the offline library,
// as local tracks: the part of NativePlayer's interface that the shell's
// audio-import action uses.
//
// One import at a time, 1 to 20 files one after the other, holding background
// time, reported as "download" events with "import" true. Each file is copied
// into the library's directory within its access, checked to be playable, and
// given its title and artist (3 s at most, else the fallback from its name)
// before the copy and the index are committed together.
//
// Main loop only. The services and parts given to it must outlive it; none of
// them is called while it is built.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/background_time.h"
#include "platform/file_asset.h"
#include "platform/picked_file_access.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "runtime/uuid_source.h"
#include "runtime/weak_handle.h"

namespace harmonova {

class NativeOfflineLibrary;
class NativeSnapshots;

class NativeImports {
 public:
  // importAudio()
  //
  // Imports 1 to 20 picked files, one after the other, as local tracks of the
  // library, reported as "download" events with "import" true. One import at
  // a time: a call while one runs only sends the busy error.
  void importAudio(std::vector<std::filesystem::path> files);

  // importCancelled()
  //
  // Sends "download" {"state": "cancelled", "import": true, "importing": false}.
  void importCancelled();

  // An import job runs.
  [[nodiscard]] bool importing() const noexcept { return importTask_.valid(); }

 protected:
  NativeImports(MainLoop& loop, UuidSource& uuids, BackgroundTime& backgroundTime, FileAssets& fileAssets,
                PickedFileAccess& pickedFiles, NativeOfflineLibrary& library, NativeSnapshots& snapshots);
  ~NativeImports() = default;
  NativeImports(const NativeImports&) = delete;
  NativeImports& operator=(const NativeImports&) = delete;

 private:
  // A random UUID: tells the import from a later one.
  using Ticket = std::string;

  void importEvent(const Json& detail);
  [[nodiscard]] Task<void> importJob(std::vector<std::filesystem::path> files, Ticket ticket);
  [[nodiscard]] Task<void> importFile(std::filesystem::path picked);

  MainLoop& loop_;
  UuidSource& uuids_;
  BackgroundTime& backgroundTime_;
  FileAssets& fileAssets_;
  PickedFileAccess& pickedFiles_;
  NativeOfflineLibrary& library_;
  NativeSnapshots& snapshots_;
  TaskHandle<> importTask_;
  std::optional<Ticket> importTicket_;
  // Expires with the imports, so that work that unwinds after them (the
  // job's clean-up, a background-time expiry) can tell they are gone.
  WeakHandleFactory alive_;
};

}  // namespace harmonova
