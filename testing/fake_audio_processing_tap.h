// FakeAudioProcessingTap: one tap made by FakeAudioProcessingTapFactory, and
// the test's handle for playing the player's part with it.
//
// The tap keeps a record: its references, whether it was finalised, how it was
// created. On the test's command it calls `prepare`, `process` and `unprepare`
// as the player would, on the calling thread. Releasing the last reference
// unprepares it if needed and calls `finalize`; the record stays.
//
// Inside `process` it serves the track's audio, encoded in the prepared format:
// by default an endless tone (tone()), or the planes given to setSource(),
// with the start-of-stream flag on the first pull and after a seek, and the
// end-of-stream flag once the last frame of a set source is out. The test can
// limit, fail or garble the pulls, as a misbehaving platform might.
//
// Protocol checks (each a test failure): a pull outside `process`, a cycle
// before the first prepare, a call of the test's or a retain after
// finalisation, more releases than references, fewer than 0 or more frames out
// of `process` than asked.
//
// Nothing on the process path allocates, so tests can count allocations around
// process(). One thread at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio_processing_tap.h"

namespace harmonova::testing {

class FakeAudioProcessingTap final : public AudioProcessingTap {
 public:
  // One pull of source audio made by the tap during a cycle.
  struct Pull {
    std::int64_t framesAsked = 0;
    std::int64_t framesDelivered = 0;
    std::uint32_t flags = 0;
  };

  // The result of one process cycle.
  struct Cycle {
    std::int64_t frames = 0;
    std::uint32_t flags = 0;
  };

  // Ways a misbehaving platform can answer a pull while reporting success.
  enum class PullFault { kNone, kNoData, kShortBuffer, kWrongChannelCount, kMoreFramesThanAsked };

  // The default source from frame `first`: a 441 Hz sine at half full scale
  // (a period of 100 frames at 44.1 kHz), the same in every channel.
  [[nodiscard]] static std::vector<float> tone(std::uint64_t first, std::size_t frames);

  // Packed 32-bit float in native byte order, one plane per channel: what the
  // player's audio path hands its taps.
  [[nodiscard]] static AudioStreamFormat planarFloat(double sampleRate, std::uint32_t channels);

  // AudioProcessingTap
  [[nodiscard]] void* storage() const noexcept override { return storage_; }
  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept override;
  void retain() noexcept override;
  void release() noexcept override;

  // The record.
  [[nodiscard]] int references() const noexcept { return references_.load(); }
  [[nodiscard]] bool finalized() const noexcept { return finalized_; }
  [[nodiscard]] std::uint32_t creationFlags() const noexcept { return creationFlags_; }
  [[nodiscard]] std::uint32_t callbacksVersion() const noexcept { return callbacks_.version; }
  [[nodiscard]] bool prepared() const noexcept { return prepared_; }

  // The track: one plane per channel, in full-scale units (1.0 is full scale),
  // in place of the tone. A format with more channels than planes repeats the
  // last plane. Rewinds to frame 0.
  void setSource(std::vector<std::vector<double>> planes);
  // The next pull starts at `frame` and reports start of stream.
  void seek(std::uint64_t frame);
  // At most `frames` frames per pull (0: pulls deliver nothing until raised).
  void setPullLimit(std::int64_t frames) { pullLimit_ = frames; }
  // Every pull fails with `status` until set back to 0.
  void failPulls(std::int32_t status) { pullStatus_ = status; }
  // Every pull that delivers frames shows `fault` until set back to kNone.
  void setPullFault(PullFault fault) { pullFault_ = fault; }
  // process() hands the tap this many buffers instead of the format's count
  // (0: the format's).
  void setCallerBufferCount(std::uint32_t count) { callerBufferCountOverride_ = count; }

  // The player's calls into the tap. A cycle's buffers hold at most `maxFrames`
  // frames (at least 1).
  void prepare(std::int64_t maxFrames, const AudioStreamFormat& format);
  void unprepare();
  Cycle process(std::int64_t frames, std::uint32_t flags = 0);

  // The pulls of the last process() call.
  [[nodiscard]] std::vector<Pull> lastPulls() const;
  // The last cycle's output decoded to full-scale values, one vector per channel
  // (float and signed-integer formats in native byte order only).
  [[nodiscard]] std::vector<std::vector<double>> outputPlanes() const;
  // The raw bytes of buffer `index` as the tap left it after the last cycle.
  [[nodiscard]] std::vector<std::byte> outputBytes(std::uint32_t index) const;
  [[nodiscard]] std::uint32_t outputBufferCount() const noexcept { return callerList_.bufferCount; }
  [[nodiscard]] const AudioBuffer& outputBuffer(std::uint32_t index) const { return callerBuffers_.at(index); }
  // The memory process() hands the tap as buffer `index`: where a tap that works
  // in place leaves its output.
  [[nodiscard]] const void* callerMemory(std::uint32_t index) const { return callerMemory_.at(index).data(); }
  // The encoded track bytes of buffer `index` for `frames` frames from `first`.
  [[nodiscard]] std::vector<std::byte> trackBytes(std::uint32_t index, std::uint64_t first,
                                                  std::uint64_t frames) const;
  // The next frame the source will deliver.
  [[nodiscard]] std::uint64_t sourcePosition() const noexcept { return position_; }

 private:
  friend class FakeAudioProcessingTapFactory;

  static constexpr std::uint32_t kMaxCallerBuffers = 4;
  static constexpr std::size_t kMaxPulls = 256;

  FakeAudioProcessingTap(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags);
  ~FakeAudioProcessingTap() override = default;

  // Calls `init`; the factory's part of create().
  void init();
  // The factory went first: the tap deletes itself once finalised.
  void orphan() noexcept;
  // False, and a test failure, once finalised.
  bool live(const char* call) const;
  [[nodiscard]] std::uint32_t layoutBufferCount() const noexcept;
  [[nodiscard]] std::uint64_t trackFrames() const noexcept;
  // Encodes `frames` track frames of buffer `index` from `first` at `out`.
  void encodeTrack(std::uint32_t index, std::uint64_t first, std::uint64_t frames, std::byte* out) const noexcept;
  void applyPullFault(AudioBufferList& buffers, std::int64_t& frames) const noexcept;

  AudioProcessingTapCallbacks callbacks_;
  std::uint32_t creationFlags_;
  void* storage_ = nullptr;
  std::atomic<int> references_{1};
  bool finalized_ = false;
  bool orphaned_ = false;

  bool prepared_ = false;
  bool inProcess_ = false;
  AudioStreamFormat format_{};
  std::uint64_t capacityFrames_ = 0;
  // The caller's buffers of a cycle, and the platform's memory a pull may point at.
  std::vector<std::vector<std::byte>> callerMemory_;
  std::vector<std::vector<std::byte>> pullMemory_;
  std::array<AudioBuffer, kMaxCallerBuffers> callerBuffers_{};
  AudioBufferList callerList_{};
  std::uint32_t callerBufferCountOverride_ = 0;

  bool tone_ = true;
  std::vector<std::vector<double>> source_;
  std::uint64_t position_ = 0;
  bool startPending_ = true;
  std::int64_t pullLimit_ = -1;
  std::int32_t pullStatus_ = 0;
  PullFault pullFault_ = PullFault::kNone;
  std::array<Pull, kMaxPulls> pulls_{};
  std::size_t pullCount_ = 0;
};

}  // namespace harmonova::testing
