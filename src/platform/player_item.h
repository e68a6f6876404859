// PlayerItem: one piece of media prepared for the system player (a file of the
// offline library or a service stream), with what the player observes of it.
//
// Made by SystemPlayer::makeItem() and shared (std::shared_ptr) between the
// player that plays it and its caller; items compare by identity. Everything
// here is main loop only. Observers are posted, never called inside the call
// that registered them or caused the change; a Subscription reset meanwhile
// stops a posted call too (see subscription.h).
//
// On Linux an item is one `playbin` source: its status follows preroll and the
// bus's errors, its end is the end of stream, its tracks are the audio streams
// and its audio mix sets the taps of the filter element.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/audio_mix.h"
#include "runtime/subscription.h"
#include "runtime/task.h"

namespace harmonova {

enum class PlayerItemStatus {
  unknown,      // not yet known (loading)
  readyToPlay,  // can play from now on
  failed,       // cannot play; final, also for an error in the middle of the stream
};

// How the item keeps or shifts the pitch when it plays at a rate other than 1.
enum class PitchAlgorithm {
  spectral,   // time-stretched: the pitch is kept
  varispeed,  // resampled: the pitch follows the rate
};

class PlayerItem {
 public:
  virtual ~PlayerItem() = default;

  // The status now. Starts unknown; failed never changes again.
  [[nodiscard]] virtual PlayerItemStatus status() const = 0;

  // observeStatus()
  //
  // `changed` runs once, later, with the status the item had when observed
  // (also when it is still unknown), then with each new status, in order: one
  // call per value, each carrying the status it reports (status() may be
  // newer by the time a call runs).
  virtual Subscription observeStatus(std::function<void(PlayerItemStatus)> changed) = 0;

  // The duration in seconds: NaN while unknown, +infinity for a stream without
  // an end. May change once more is known (a variable bit rate file).
  [[nodiscard]] virtual double duration() const = 0;

  // observeDidPlayToEnd()
  //
  // `ended` runs after this item (not any other) has played to its end.
  virtual Subscription observeDidPlayToEnd(std::function<void()> ended) = 0;

  [[nodiscard]] virtual PitchAlgorithm pitchAlgorithm() const = 0;
  // Takes effect at once, also while the item plays.
  virtual void setPitchAlgorithm(PitchAlgorithm algorithm) = 0;

  // loadAudioTracks()
  //
  // The item's audio tracks in the order of its media, once the platform knows
  // them. Starts when awaited and always finishes on a later loop turn.
  // Cancelling the awaiting task abandons the load and throws
  // CancellationError; a failed load throws another exception. The tracks are
  // the identities that setAudioMix() inputs refer to.
  [[nodiscard]] virtual Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() = 0;

  // setAudioMix()
  //
  // Routes each track named by an input of `mix` through that input's tap,
  // replacing any earlier mix; tracks without an input play untouched. The item
  // keeps its own references to the taps for as long as it keeps the mix.
  virtual void setAudioMix(AudioMix mix) = 0;
};

}  // namespace harmonova
