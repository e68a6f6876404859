// AudioTapDriver: plays the player's part for one audio processing tap in tests.
//
// Handed to the tap's creator as its AudioProcessingTapFactory, it creates the
// tap (calling `init`), and on the test's command calls `prepare`,
// `process` and `unprepare` as the player would, all on the test's thread.
// Releasing the tap's last reference unprepares it if needed and calls
// `finalize`. Inside `process` it serves the track's audio from a generated
// signal, encoded in the prepared format, with the start-of-stream flag on the
// first pull and after a seek, and the end-of-stream flag once the last frame
// is out.
//
// Protocol checks (each a test failure): a second live tap, a pull outside
// `process`, a cycle before the first prepare, a call after finalisation, more
// frames out of `process` than asked.
// Nothing on the process path allocates, so tests can count allocations around
// process(). Test thread only; the tap must be released before the driver goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio_processing_tap.h"

namespace harmonova::testing {

class AudioTapDriver final : public AudioProcessingTapFactory {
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

  AudioTapDriver();
  ~AudioTapDriver() override;
  AudioTapDriver(const AudioTapDriver&) = delete;
  AudioTapDriver& operator=(const AudioTapDriver&) = delete;

  std::int32_t create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                      AudioProcessingTap** tapOut) noexcept override;

  // The next create() fails with `status` (not 0) without calling `init`.
  void failNextCreate(std::int32_t status) { failNextCreate_ = status; }

  [[nodiscard]] bool tapAlive() const noexcept { return tap_ != nullptr; }
  [[nodiscard]] int finalizeCount() const noexcept { return finalizeCount_; }
  [[nodiscard]] std::uint32_t creationFlags() const noexcept { return creationFlags_; }
  [[nodiscard]] std::uint32_t callbacksVersion() const noexcept { return callbacks_.version; }

  // The track: one plane per channel, in full-scale units (1.0 is full scale).
  // A format with more channels than planes repeats the last plane. Encoded into
  // the prepared format at prepare(), or at once when already prepared.
  void setSource(std::vector<std::vector<double>> planes);
  // The next pull starts at `frame` and reports start of stream.
  void seek(std::uint64_t frame);
  // At most `frames` frames per pull (0: pulls deliver nothing until raised).
  void setPullLimit(std::int64_t frames) { pullLimit_ = frames; }
  // Every pull fails with `status` until set back to 0.
  void failPulls(std::int32_t status) { pullStatus_ = status; }
  // Ways a misbehaving platform can answer a pull while reporting success.
  enum class PullFault { kNone, kNoData, kShortBuffer, kWrongChannelCount, kMoreFramesThanAsked };
  // Every pull that delivers frames shows `fault` until set back to kNone.
  void setPullFault(PullFault fault) { pullFault_ = fault; }
  // process() hands the tap this many buffers instead of the format's count.
  void setCallerBufferCount(std::uint32_t count) { callerBufferCountOverride_ = count; }

  // The player's calls into the tap.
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
  // The encoded track bytes of buffer `index` for `frames` frames from `first`.
  [[nodiscard]] std::vector<std::byte> trackBytes(std::uint32_t index, std::uint64_t first,
                                                  std::uint64_t frames) const;
  // The next frame the source will deliver.
  [[nodiscard]] std::uint64_t sourcePosition() const noexcept { return position_; }

 private:
  class Tap;
  friend class Tap;

  static constexpr std::uint32_t kMaxCallerBuffers = 4;
  static constexpr std::size_t kMaxPulls = 256;

  [[nodiscard]] std::uint32_t layoutBufferCount() const noexcept;
  [[nodiscard]] std::uint64_t trackFrames() const noexcept;
  void encodeTrack();
  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept;
  void applyPullFault(AudioBufferList& buffers, std::int64_t& frames) const noexcept;
  void finalize(Tap* tap) noexcept;

  Tap* tap_ = nullptr;
  AudioProcessingTapCallbacks callbacks_{};
  std::uint32_t creationFlags_ = 0;
  std::int32_t failNextCreate_ = 0;
  int finalizeCount_ = 0;

  bool prepared_ = false;
  bool inProcess_ = false;
  AudioStreamFormat format_{};
  std::int64_t maxFrames_ = 0;
  std::uint64_t callerCapacityFrames_ = 0;
  std::vector<std::vector<std::byte>> callerMemory_;
  std::array<AudioBuffer, kMaxCallerBuffers> callerBuffers_{};
  AudioBufferList callerList_{};
  std::uint32_t callerBufferCountOverride_ = 0;

  std::vector<std::vector<double>> source_;
  std::vector<std::vector<std::byte>> track_;
  std::uint64_t position_ = 0;
  bool startPending_ = true;
  std::int64_t pullLimit_ = -1;
  std::int32_t pullStatus_ = 0;
  PullFault pullFault_ = PullFault::kNone;
  std::array<Pull, kMaxPulls> pulls_{};
  std::size_t pullCount_ = 0;
};

}  // namespace harmonova::testing
