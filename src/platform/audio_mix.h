// The audio mix of a player item: which processing tap rewrites which audio track.
//
// The effects code builds a mix from the tracks the player item loaded and hands
// it to the item; the item (the platform) installs each input's tap on the audio
// path of its track. Main loop only, except that AudioProcessingTapRef may be
// copied and dropped on any thread (retain and release are thread-safe).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/audio_processing_tap.h"

namespace harmonova {

// AudioTrack
//
// One audio track of a player item, as the item loaded it. Opaque: callers only
// compare and keep it; its identity is the object's address. The implementation
// behind it is the platform's.
class AudioTrack {
 public:
  virtual ~AudioTrack() = default;
};

// AudioProcessingTapRef
//
// One counted reference to a tap. A copy retains, destruction releases, a move
// hands the reference over. adopt() takes the one reference create() returns,
// without retaining again.
//   AudioProcessingTap* raw = nullptr;
//   if (factory.create(callbacks, flags, &raw) == 0) ref = AudioProcessingTapRef::adopt(raw);
class AudioProcessingTapRef {
 public:
  AudioProcessingTapRef() noexcept = default;
  [[nodiscard]] static AudioProcessingTapRef adopt(AudioProcessingTap* tap) noexcept {
    AudioProcessingTapRef ref;
    ref.tap_ = tap;
    return ref;
  }

  AudioProcessingTapRef(const AudioProcessingTapRef& other) noexcept : tap_(other.tap_) {
    if (tap_) tap_->retain();
  }
  AudioProcessingTapRef(AudioProcessingTapRef&& other) noexcept : tap_(std::exchange(other.tap_, nullptr)) {}
  AudioProcessingTapRef& operator=(AudioProcessingTapRef other) noexcept {
    std::swap(tap_, other.tap_);
    return *this;
  }
  ~AudioProcessingTapRef() { reset(); }

  // Releases the reference held, if any.
  void reset() noexcept {
    if (AudioProcessingTap* tap = std::exchange(tap_, nullptr)) tap->release();
  }

  [[nodiscard]] AudioProcessingTap* get() const noexcept { return tap_; }
  [[nodiscard]] explicit operator bool() const noexcept { return tap_ != nullptr; }

 private:
  AudioProcessingTap* tap_ = nullptr;
};

// AudioMixInput
//
// `tap` rewrites the samples of `track`.
struct AudioMixInput {
  std::shared_ptr<AudioTrack> track;
  AudioProcessingTapRef tap;
};

// AudioMix
//
// The inputs of one player item's mix, at most one per track.
struct AudioMix {
  std::vector<AudioMixInput> inputs;
};

}  // namespace harmonova
