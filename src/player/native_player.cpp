/*
 * Builds the player by handing each part its platform services and references to the other parts.
 * Members are built in the order the header declares them, whatever this list says, so some
 * references name parts that do not exist yet, such as status_ and transport_ for items_; a
 * constructor may keep these but not call them. The snapshots_ initializer calls
 * items_.audioEffects(), so items_ must stay declared before it.
 */
#include "player/native_player.h"

namespace harmonova {

// The bases are built before the parts they are handed; they only keep the
// references until the player is whole.
NativePlayer::NativePlayer(PlayerPlatform platform, UserDefaults& defaults)
    : NativeDownloads(platform.loop, platform.uuids, platform.backgroundTime, platform.httpSessions,
                      platform.fileAssets, library_, snapshots_),
      NativeImports(platform.loop, platform.uuids, platform.backgroundTime, platform.fileAssets, platform.pickedFiles,
                    library_, snapshots_),
      NativeRoomCommands(platform.loop, platform.uuids, snapshots_, transport_),
      rate_(platform.loop, platform.wallClock, platform.player, defaults, playback_.intent, playback_.error,
            snapshots_, *this),
      library_(platform.applicationSupport.path()),
      items_(platform.loop, platform.player, platform.standardDefaults, platform.taps, playback_, library_, rate_,
             media_, status_, transport_, snapshots_),
      snapshots_(platform.player, platform.remoteControls, playback_, roomBinding(), rate_, roomSession(), media_,
                 *this, items_.audioEffects()),
      status_(platform.loop, platform.player, playback_, roomBinding(), items_, snapshots_),
      starter_(platform.loop, platform.backgroundTime, platform.httpSessions, playback_, library_, roomBinding(),
               roomSession(), items_, status_, snapshots_),
      transport_(platform.player, platform.audioSession, platform.remoteControls, playback_, roomBinding(), library_,
                 rate_, starter_, items_, status_, media_, snapshots_),
      media_(platform.loop, platform.audioSession, platform.remoteControls, platform.player, roomBinding(), *this,
             transport_) {}

// Members are destroyed in reverse order, media_ first and playback_ last, so the media controls'
// registrations end while transport_ still exists. The bases go after all members.
NativePlayer::~NativePlayer() = default;

}  // namespace harmonova
