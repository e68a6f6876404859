// FakePlayerPlatform: the player's platform on the shared fakes, in virtual
// time on one manual loop. The player's and the shell's fixtures build their
// subject on it; tests reach each fake by its member name. Beside it, the room
// snapshot both fixtures' pages send.
//
//   FakePlayerPlatform fakes;
//   NativePlayer player(fakes.platform(), fakes.defaults);
//   ...
//   // the player gone:
//   fakes.endWorkerJobs();
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "library/local_audio_files.h"
#include "player/player_platform.h"
#include "policy/saved_track.h"
#include "runtime/manual_loop.h"
#include "runtime/run_on_worker.h"
#include "testing/fake_application_support_directory.h"
#include "testing/fake_audio_session.h"
#include "testing/fake_background_time.h"
#include "testing/fake_file_assets.h"
#include "testing/fake_http_session_factory.h"
#include "testing/fake_picked_file_access.h"
#include "testing/fake_remote_controls.h"
#include "testing/fake_system_player.h"
#include "testing/fake_user_defaults.h"
#include "testing/fake_uuid_source.h"
#include "testing/fake_wall_clock.h"

namespace harmonova::testing {

inline constexpr char kRoom[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kDocument[] = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// The room fields of a "roomOwner" message (no action, no client identity):
// room kRoom of document kDocument, active at revision `revision` of epoch 1,
// playing a 35-second song at 30 s, every capability offered.
inline Json roomSnapshot(std::int64_t revision = 1) {
  return {
      {"roomId", kRoom},
      {"documentId", kDocument},
      {"epoch", 1},
      {"revision", revision},
      {"active", true},
      {"playback",
       {{"url", "https://soundcloud.com/band/room-song"},
        {"title", "Песня комнаты"},
        {"artist", "Группа"},
        {"cover", ""},
        {"duration", 35},
        {"position", 30},
        {"playing", true}}},
      {"capabilities", {{"play", true}, {"pause", true}, {"next", true}, {"previous", true}, {"seek", true}}},
  };
}

struct FakePlayerPlatform {
  FakePlayerPlatform() = default;
  FakePlayerPlatform(const FakePlayerPlatform&) = delete;
  FakePlayerPlatform& operator=(const FakePlayerPlatform&) = delete;

  // Services that stand in for some of the fakes: the Linux implementations,
  // or another application-support directory (a crash's copy).
  struct Replacements {
    ApplicationSupportDirectory* applicationSupport = nullptr;
    HttpSessionFactory* httpSessions = nullptr;
    FileAssets* fileAssets = nullptr;
    PickedFileAccess* pickedFiles = nullptr;
  };

  // The fakes as a player's platform, with `with`'s services in place of theirs.
  PlayerPlatform platform() { return platform(Replacements{}); }
  PlayerPlatform platform(const Replacements& with) {
    const auto pick = [](auto* replacement, auto& fake) -> decltype(fake) {
      return replacement != nullptr ? *replacement : fake;
    };
    return PlayerPlatform{
        .loop = loop,
        .wallClock = wallClock,
        .uuids = uuids,
        .player = systemPlayer,
        .taps = systemPlayer.taps(),
        .audioSession = audioSession,
        .remoteControls = remoteControls,
        .backgroundTime = backgroundTime,
        .applicationSupport = pick(with.applicationSupport, static_cast<ApplicationSupportDirectory&>(applicationSupport)),
        .httpSessions = pick(with.httpSessions, static_cast<HttpSessionFactory&>(http)),
        .standardDefaults = defaults,
        .fileAssets = pick(with.fileAssets, static_cast<FileAssets&>(fileAssets)),
        .pickedFiles = pick(with.pickedFiles, static_cast<PickedFileAccess&>(pickedFiles)),
    };
  }

  // Once whatever was built on the fakes is gone (its going cancels its
  // tasks), waits for their worker jobs to hand back, before the fakes go.
  void endWorkerJobs() {
    EXPECT_TRUE(loop.runUntil([&] { return workerJobsPending(loop) == 0; }));
  }

  // The offline library's folder in the application-support directory.
  [[nodiscard]] std::filesystem::path library() const { return applicationSupport.path() / "Offline"; }

  // Puts `tracks` into the library before start-up: their files (`bytes` each)
  // and the index.
  void saveLibrary(const std::vector<SavedTrack>& tracks, std::size_t bytes = 1000) {
    std::filesystem::create_directories(library());
    for (const SavedTrack& track : tracks) {
      if (auto name = LocalAudioFiles::filename(track)) writeFile(library() / *name, std::string(bytes, 'a'));
    }
    writeFile(library() / "index.json", SavedTrack::encodeList(tracks).dump());
  }

  static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  ManualLoop loop;
  FakeWallClock wallClock;
  FakeUuidSource uuids;
  FakeSystemPlayer systemPlayer{loop};
  FakeAudioSession audioSession{loop};
  FakeRemoteControls remoteControls;
  FakeBackgroundTime backgroundTime;
  FakeApplicationSupportDirectory applicationSupport;
  FakeHttpSessionFactory http{loop};
  FakeUserDefaults defaults;
  FakeFileAssets fileAssets{loop};
  FakePickedFileAccess pickedFiles;
};

}  // namespace harmonova::testing
