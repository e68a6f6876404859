// PlayerPlatform: the platform services the native player runs on, handed to
// it once at construction. The program entry fills it with the Linux
// implementations, tests with the fakes of testing/. Every object must outlive
// the player.
#pragma once

#include "platform/application_support_directory.h"
#include "platform/audio_processing_tap.h"
#include "platform/audio_session.h"
#include "platform/background_time.h"
#include "platform/file_asset.h"
#include "platform/http_session.h"
#include "platform/picked_file_access.h"
#include "platform/remote_controls.h"
#include "platform/system_player.h"
#include "platform/user_defaults.h"
#include "runtime/main_loop.h"
#include "runtime/uuid_source.h"
#include "runtime/wall_clock.h"

namespace harmonova {

struct PlayerPlatform {
  MainLoop& loop;
  WallClock& wallClock;
  // Ids of room commands, tickets of downloads and imports.
  UuidSource& uuids;
  SystemPlayer& player;
  // Makes the taps the effects put into each item's audio mix; the system
  // player's own glue, which knows how to run them.
  AudioProcessingTapFactory& taps;
  AudioSession& audioSession;
  RemoteControls& remoteControls;
  BackgroundTime& backgroundTime;
  ApplicationSupportDirectory& applicationSupport;
  // Every HTTP request of the player (catalog lookups, audio preparation).
  HttpSessionFactory& httpSessions;
  // The standard store, where the effects keep their settings.
  UserDefaults& standardDefaults;
  // What a downloaded or imported file holds (its duration, tracks, tags).
  FileAssets& fileAssets;
  // Reading the files the user picked for an import.
  PickedFileAccess& pickedFiles;
};

}  // namespace harmonova
