// The audio processing tap: a hook the player's audio path calls to let our code
// rewrite one track's samples in place.
//
// The player (the platform) owns the tap object. Our code hands it a callbacks
// record when creating it; from then on the platform calls those callbacks:
// `init` inside create(), `prepare`/`unprepare` whenever the stream format is
// (re)negotiated, `process` once per render cycle on the audio render thread, and
// `finalize` once the last reference to the tap is gone. The platform never runs
// two callbacks of one tap at the same time. Inside `process` the callback pulls the
// track's own audio with AudioProcessingTap::sourceAudio().
//
// Plain standard types only: the real player glue and the test driver both
// implement it.
#pragma once

#include <cstdint>

namespace harmonova {

// AudioStreamFormat
//
// The description of one stream of linear samples, as the platform announces it in
// `prepare`. Bytes and frames per packet are 1 frame per packet for linear PCM.
struct AudioStreamFormat {
  double sampleRate = 0;
  std::uint32_t formatId = 0;
  std::uint32_t formatFlags = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t bytesPerFrame = 0;
  std::uint32_t channelsPerFrame = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t reserved = 0;

  // The four-character code "lpcm".
  static constexpr std::uint32_t kLinearPcm = 0x6C70636Du;

  static constexpr std::uint32_t kFlagFloat = 1u << 0;
  static constexpr std::uint32_t kFlagBigEndian = 1u << 1;
  static constexpr std::uint32_t kFlagSignedInteger = 1u << 2;
  static constexpr std::uint32_t kFlagPacked = 1u << 3;
  static constexpr std::uint32_t kFlagAlignedHigh = 1u << 4;
  static constexpr std::uint32_t kFlagNonInterleaved = 1u << 5;
};

// AudioBuffer
//
// One buffer of a buffer list: `channelCount` interleaved channels in `byteSize`
// bytes at `data`. The memory belongs to whoever filled the buffer in.
struct AudioBuffer {
  std::uint32_t channelCount = 0;
  std::uint32_t byteSize = 0;
  void* data = nullptr;
};

// AudioBufferList
//
// `bufferCount` buffers at `buffers`: one per channel for non-interleaved audio,
// a single one for interleaved audio. The array belongs to the caller.
struct AudioBufferList {
  std::uint32_t bufferCount = 0;
  AudioBuffer* buffers = nullptr;
};

class AudioProcessingTap;

// Flags of a process cycle (passed to and returned from `process`, and reported by
// sourceAudio()).
inline constexpr std::uint32_t kAudioProcessingTapStartOfStream = 1u << 8;
inline constexpr std::uint32_t kAudioProcessingTapEndOfStream = 1u << 9;

// Creation flags: where in the track's chain the tap sits.
inline constexpr std::uint32_t kAudioProcessingTapPreEffects = 1u;
inline constexpr std::uint32_t kAudioProcessingTapPostEffects = 2u;

inline constexpr std::uint32_t kAudioProcessingTapCallbacksVersion0 = 0u;

// AudioProcessingTapCallbacks
//
// What our code gives the platform when it creates a tap. `clientInfo` is handed
// to `init`, which returns the storage the other callbacks read back through
// AudioProcessingTap::storage(). The callbacks must not throw.
struct AudioProcessingTapCallbacks {
  std::uint32_t version = kAudioProcessingTapCallbacksVersion0;
  void* clientInfo = nullptr;
  // Inside create(), on the creating thread.
  void (*init)(AudioProcessingTap* tap, void* clientInfo, void** storageOut) = nullptr;
  // Once, after the last reference is released; the tap is never called again.
  void (*finalize)(AudioProcessingTap* tap) = nullptr;
  // Before the first process call and after every format change; `maxFrames` is the
  // largest block `process` will be asked for.
  void (*prepare)(AudioProcessingTap* tap, std::int64_t maxFrames, const AudioStreamFormat* format) = nullptr;
  void (*unprepare)(AudioProcessingTap* tap) = nullptr;
  // Render thread. Asked for `frames` frames with the cycle's `flags`, it leaves
  // its audio in `buffers` (it may repoint the buffers at its own memory) and
  // reports the frames and flags it produced.
  void (*process)(AudioProcessingTap* tap, std::int64_t frames, std::uint32_t flags, AudioBufferList* buffers,
                  std::int64_t* framesOut, std::uint32_t* flagsOut) = nullptr;
};

// AudioProcessingTap
//
// The platform's tap object. Reference counted: create() hands the caller one
// reference; whoever installs the tap in a player takes its own.
class AudioProcessingTap {
 public:
  // The storage `init` returned. Any callback's thread.
  [[nodiscard]] virtual void* storage() const noexcept = 0;

  // Render thread, only inside `process`. Fills `buffers` with up to `frames`
  // frames of the track's audio in the prepared format. A buffer whose `data` is
  // null is pointed at the platform's memory, valid until `process` returns.
  // Reports the frames delivered and the start/end-of-stream flags. Returns 0 on
  // success, any other value on failure. Never blocks or allocates.
  virtual std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                                   std::int64_t* framesOut) noexcept = 0;

  // Any thread. Releasing the last reference calls `finalize`.
  virtual void retain() noexcept = 0;
  virtual void release() noexcept = 0;

 protected:
  virtual ~AudioProcessingTap() = default;
};

// AudioProcessingTapFactory
//
// Makes taps. create() calls `init` inline, then returns 0 and one reference in
// `tapOut`; any other result means no tap was made (and `init` did not run).
// The player glue owns the real factory and hands it to whoever creates taps
// (the effects binding of a player item); tests hand in their driver. It must
// outlive the calls made to it. Called on the creating thread.
class AudioProcessingTapFactory {
 public:
  virtual ~AudioProcessingTapFactory() = default;
  virtual std::int32_t create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                              AudioProcessingTap** tapOut) noexcept = 0;
};

}  // namespace harmonova
