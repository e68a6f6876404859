// NativePlayer: the audio session.
#include "player/native_player.h"

namespace harmonova {

void NativePlayer::activate() {
  // The category first: activating is not tried when it failed.
  platform_.audioSession.setPlaybackCategory();
  platform_.audioSession.setActive(true, false);
}

}  // namespace harmonova
