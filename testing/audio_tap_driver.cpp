/*
 * Plays one tap through its whole life: `create` stores the callbacks and calls `init`, `prepare`
 * encodes the planes in `source_` into the bytes of `track_`, and `process` builds a buffer list
 * over `callerMemory_` and runs the tap's callback. During that callback the tap pulls through
 * Tap::sourceAudio, which lands in the driver's own `sourceAudio` and advances `position_`. The
 * buffer list stays in the driver after the cycle, so the output readers show what the tap left
 * there. The last release ends in `finalize`, which frees the tap.
 */
#include "testing/audio_tap_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

namespace harmonova::testing {
namespace {

// Pull status for a buffer list that does not fit the prepared format.
constexpr std::int32_t kBadBufferList = -50;

enum class SampleType { kOpaque, kFloat32, kFloat64, kInt16, kInt32 };

// Samples one frame occupies in a single buffer. Interleaved stereo gives 2; non-interleaved
// stereo gives 1, because each channel has its own buffer.
std::uint32_t samplesPerBufferFrame(const AudioStreamFormat& f) {
  return (f.formatFlags & AudioStreamFormat::kFlagNonInterleaved) != 0 ? 1 : f.channelsPerFrame;
}

// What the driver can encode and decode itself; anything else travels as a byte
// pattern, which is all pass-through needs.
SampleType sampleTypeOf(const AudioStreamFormat& f) {
  const std::uint32_t bits = f.bitsPerChannel;
  // The frame size must match tightly packed samples: 16-bit interleaved stereo needs 16 / 8 * 2 =
  // 4 bytes. A 24-bit sample in a 4-byte container fails this test and becomes opaque.
  if (f.formatId != AudioStreamFormat::kLinearPcm || (f.formatFlags & AudioStreamFormat::kFlagBigEndian) != 0 ||
      f.channelsPerFrame == 0 || f.bytesPerFrame != bits / 8 * samplesPerBufferFrame(f)) {
    return SampleType::kOpaque;
  }
  if ((f.formatFlags & AudioStreamFormat::kFlagFloat) != 0) {
    return bits == 32 ? SampleType::kFloat32 : bits == 64 ? SampleType::kFloat64 : SampleType::kOpaque;
  }
  if ((f.formatFlags & AudioStreamFormat::kFlagSignedInteger) != 0) {
    return bits == 16 ? SampleType::kInt16 : bits == 32 ? SampleType::kInt32 : SampleType::kOpaque;
  }
  return SampleType::kOpaque;
}

// Copies through memcpy because a sample inside a byte buffer has no guaranteed alignment for T.
template <typename T>
void put(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

template <typename T>
T get(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void encode(SampleType type, std::byte* at, double v) {
  switch (type) {
    case SampleType::kFloat32: put(at, static_cast<float>(v)); break;
    case SampleType::kFloat64: put(at, v); break;
    case SampleType::kInt16:
      put(at, static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0)));
      break;
    case SampleType::kInt32:
      put(at, static_cast<std::int32_t>(std::clamp(std::nearbyint(v * 2147483648.0), -2147483648.0, 2147483647.0)));
      break;
    case SampleType::kOpaque: break;
  }
}

// Divides by the same scale that `encode` multiplies by, so 16384 returns as exactly 0.5. A
// clamped 1.0 comes back as 32767 / 32768, slightly below full scale, so comparisons need a
// tolerance.
double decode(SampleType type, const std::byte* at) {
  switch (type) {
    case SampleType::kFloat32: return get<float>(at);
    case SampleType::kFloat64: return get<double>(at);
    case SampleType::kInt16: return get<std::int16_t>(at) / 32768.0;
    case SampleType::kInt32: return get<std::int32_t>(at) / 2147483648.0;
    case SampleType::kOpaque: break;
  }
  return 0;
}

}  // namespace

// The player's tap object: a reference count and the storage `init` returned.
class AudioTapDriver::Tap final : public AudioProcessingTap {
 public:
  explicit Tap(AudioTapDriver& driver) : driver_(driver) {}

  [[nodiscard]] void* storage() const noexcept override { return storage_; }
  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept override {
    return driver_.sourceAudio(frames, buffers, flagsOut, framesOut);
  }
  void retain() noexcept override { references_.fetch_add(1); }
  void release() noexcept override {
    const int before = references_.fetch_sub(1);
    if (before <= 0) ADD_FAILURE() << "tap released more often than retained";
    // `finalize` deletes this object, so nothing may touch a member after the call.
    if (before == 1) driver_.finalize(this);
  }

  void** storageSlot() { return &storage_; }

 private:
  // The destructor is private; the friend declaration lets the driver's `finalize` run the delete.
  ~Tap() override = default;
  friend class AudioTapDriver;

  AudioTapDriver& driver_;
  void* storage_ = nullptr;
  // Starts at one: that reference belongs to whoever called `create`.
  std::atomic<int> references_{1};
};

AudioTapDriver::AudioTapDriver() = default;

// A tap still alive here is finalised whatever its reference count, so its callbacks still run and
// its memory is returned. References held elsewhere dangle from then on.
AudioTapDriver::~AudioTapDriver() {
  if (tap_ != nullptr) {
    ADD_FAILURE() << "the tap was never released";
    finalize(tap_);
  }
}

std::int32_t AudioTapDriver::create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                                    AudioProcessingTap** tapOut) noexcept {
  if (tap_ != nullptr) ADD_FAILURE() << "the driver serves one tap at a time";
  if (tapOut == nullptr || callbacks.init == nullptr || callbacks.finalize == nullptr ||
      callbacks.prepare == nullptr || callbacks.unprepare == nullptr || callbacks.process == nullptr) {
    ADD_FAILURE() << "incomplete tap callbacks";
    return -1;
  }
  // The exchange makes the failure one-shot: this call returns the status and the next one
  // succeeds. Incomplete callbacks are rejected earlier and leave the pending status in place.
  if (failNextCreate_ != 0) return std::exchange(failNextCreate_, 0);
  callbacks_ = callbacks;
  creationFlags_ = creationFlags;
  tap_ = new Tap(*this);
  // `init` writes its storage pointer through the slot, and storage() returns that pointer from
  // then on.
  callbacks_.init(tap_, callbacks_.clientInfo, tap_->storageSlot());
  *tapOut = tap_;
  return 0;
}

// Rewinds to frame 0 and arms the start flag again. Before the first prepare there is no format to
// encode into, so the planes just wait in `source_`.
void AudioTapDriver::setSource(std::vector<std::vector<double>> planes) {
  source_ = std::move(planes);
  position_ = 0;
  startPending_ = true;
  if (prepared_) encodeTrack();
}

void AudioTapDriver::seek(std::uint64_t frame) {
  // The clamp keeps `position_` within the track, which the unsigned subtraction in `sourceAudio`
  // relies on. Seeking past the end makes the next pull deliver 0 frames with both the start and
  // end flags.
  position_ = std::min(frame, trackFrames());
  startPending_ = true;
}

std::uint32_t AudioTapDriver::layoutBufferCount() const noexcept {
  const bool nonInterleaved = (format_.formatFlags & AudioStreamFormat::kFlagNonInterleaved) != 0;
  // A non-interleaved format needs one buffer per channel, held between 1 and kMaxCallerBuffers:
  // six channels yield four buffers.
  return std::clamp<std::uint32_t>(nonInterleaved ? format_.channelsPerFrame : 1, 1, kMaxCallerBuffers);
}

// The first plane sets the length, so the other planes must be at least as long: `encodeTrack`
// reads each of them up to this count.
std::uint64_t AudioTapDriver::trackFrames() const noexcept { return source_.empty() ? 0 : source_[0].size(); }

void AudioTapDriver::encodeTrack() {
  const std::uint32_t buffers = layoutBufferCount();
  const std::uint32_t bytesPerFrame = format_.bytesPerFrame;
  const std::uint32_t perFrame = samplesPerBufferFrame(format_);
  const SampleType type = sampleTypeOf(format_);
  const std::uint64_t frames = trackFrames();
  // Replaces the earlier bytes, so pointers that a previous pull handed out into `track_` may no
  // longer be valid.
  track_.assign(buffers, std::vector<std::byte>(frames * bytesPerFrame));
  for (std::uint32_t b = 0; b < buffers; ++b) {
    for (std::uint64_t f = 0; f < frames; ++f) {
      std::byte* frame = track_[b].data() + f * bytesPerFrame;
      if (type == SampleType::kOpaque) {
        // The pattern depends on frame, byte and buffer, so misplaced data shows up in a
        // comparison: frame 1, byte 2 of buffer 1 holds 31 + 14 + 13 = 58.
        for (std::uint32_t k = 0; k < bytesPerFrame; ++k) frame[k] = std::byte((f * 31 + k * 7 + b * 13) & 0xff);
        continue;
      }
      for (std::uint32_t s = 0; s < perFrame; ++s) {
        // With one sample per buffer frame the buffer index is the channel; otherwise the position
        // within the frame is.
        const std::uint32_t channel = perFrame == 1 ? b : s;
        // Channel 2 of a two-plane source reads plane 1. An empty source does not reach this line
        // because its frame count is 0, so the subtraction cannot wrap.
        const auto& plane = source_[std::min<std::size_t>(channel, source_.size() - 1)];
        encode(type, frame + s * (bytesPerFrame / perFrame), plane[f]);
      }
    }
  }
}

void AudioTapDriver::prepare(std::int64_t maxFrames, const AudioStreamFormat& format) {
  if (tap_ == nullptr) {
    ADD_FAILURE() << "prepare without a live tap";
    return;
  }
  format_ = format;
  maxFrames_ = maxFrames;
  // Bounds only the memory set aside; the callback below still receives the caller's `maxFrames`
  // unchanged.
  callerCapacityFrames_ = static_cast<std::uint64_t>(std::clamp<std::int64_t>(maxFrames, 1, 2 * 65536));
  // Allocates all the buffers process() can hand out, including those added by an override, so
  // that a cycle needs no allocation.
  callerMemory_.assign(kMaxCallerBuffers, std::vector<std::byte>(callerCapacityFrames_ * format.bytesPerFrame));
  encodeTrack();
  prepared_ = true;
  // The tap receives the address of the member, not of the argument, so the pointer outlives this
  // call; a later prepare changes what it points to.
  callbacks_.prepare(tap_, maxFrames, &format_);
}

void AudioTapDriver::unprepare() {
  if (tap_ == nullptr) {
    ADD_FAILURE() << "unprepare without a live tap";
    return;
  }
  // Cleared so that `finalize` does not unprepare a second time. The format and caller memory
  // stay, which is what lets a later cycle run.
  prepared_ = false;
  callbacks_.unprepare(tap_);
}

AudioTapDriver::Cycle AudioTapDriver::process(std::int64_t frames, std::uint32_t flags) {
  Cycle cycle;
  // The tap must cope with a cycle after unprepare; the driver only needs the
  // buffers of a first prepare.
  if (tap_ == nullptr || callerMemory_.empty()) {
    ADD_FAILURE() << "process before the tap was ever prepared";
    return cycle;
  }
  const std::uint32_t count = callerBufferCountOverride_ != 0
                                  ? std::min(callerBufferCountOverride_, kMaxCallerBuffers)
                                  : layoutBufferCount();
  // Limits only the stated buffer size. With a capacity of 512 and a request for 1024, the tap is
  // asked for 1024 frames but sees buffers sized for 512.
  const std::uint64_t asked = std::clamp<std::uint64_t>(frames < 0 ? 0 : frames, 0, callerCapacityFrames_);
  // Refills every slot each cycle, because the tap may have changed the pointers, sizes or channel
  // counts in the previous one.
  for (std::uint32_t b = 0; b < kMaxCallerBuffers; ++b) {
    callerBuffers_[b] = AudioBuffer{samplesPerBufferFrame(format_),
                                    static_cast<std::uint32_t>(asked * format_.bytesPerFrame),
                                    callerMemory_[b].data()};
  }
  callerList_ = AudioBufferList{count, callerBuffers_.data()};
  pullCount_ = 0;
  // Marks the only span in which `sourceAudio` accepts a pull without failing the test.
  inProcess_ = true;
  callbacks_.process(tap_, frames, flags, &callerList_, &cycle.frames, &cycle.flags);
  inProcess_ = false;
  if (cycle.frames > std::max<std::int64_t>(frames, 0)) ADD_FAILURE() << "the tap produced more frames than asked";
  return cycle;
}

std::int32_t AudioTapDriver::sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                                         std::int64_t* framesOut) noexcept {
  if (!inProcess_) ADD_FAILURE() << "source audio pulled outside process";
  if (flagsOut == nullptr || framesOut == nullptr) return kBadBufferList;
  *flagsOut = 0;
  *framesOut = 0;
  // Pulls beyond kMaxPulls are still served but not recorded. The entry is first written with 0
  // delivered frames, so a pull that fails below still appears in lastPulls().
  Pull* pull = pullCount_ < kMaxPulls ? &pulls_[pullCount_++] : nullptr;
  if (pull != nullptr) *pull = Pull{frames, 0, 0};
  if (pullStatus_ != 0) return pullStatus_;
  if (frames < 0 || buffers == nullptr || buffers->bufferCount != layoutBufferCount()) return kBadBufferList;

  // With 1000 frames in the track and the position at 900, a request for 512 yields 100. A
  // negative `pullLimit_` means no limit.
  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), trackFrames() - position_);
  if (pullLimit_ >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(pullLimit_));
  const std::uint64_t bytes = n * format_.bytesPerFrame;
  for (std::uint32_t b = 0; b < buffers->bufferCount; ++b) {
    AudioBuffer& buffer = buffers->buffers[b];
    std::byte* from = track_[b].data() + position_ * format_.bytesPerFrame;
    // A null pointer asks for the source's own memory, so the tap gets a view into `track_` and
    // writing through it alters the track. Otherwise the bytes are copied, and a buffer that is
    // too small fails the pull before the position moves.
    if (buffer.data == nullptr) {
      buffer.data = from;
    } else if (buffer.byteSize < bytes) {
      return kBadBufferList;
    } else if (bytes != 0) {
      std::memcpy(buffer.data, from, bytes);
    }
    buffer.byteSize = static_cast<std::uint32_t>(bytes);
    buffer.channelCount = samplesPerBufferFrame(format_);
  }
  position_ += n;
  std::uint32_t flags = 0;
  // Consumed by the first pull that gets this far, even one limited to 0 frames; a failed pull
  // leaves it pending. The end flag instead repeats on each pull made at the end of the track.
  if (std::exchange(startPending_, false)) flags |= kAudioProcessingTapStartOfStream;
  if (position_ == trackFrames()) flags |= kAudioProcessingTapEndOfStream;
  *flagsOut = flags;
  *framesOut = static_cast<std::int64_t>(n);
  // Runs after the position has advanced, so a fault distorts only the answer and not the source.
  // The record below takes the altered frame count.
  if (n != 0) applyPullFault(*buffers, *framesOut);
  if (pull != nullptr) *pull = Pull{frames, *framesOut, flags};
  return 0;
}

// Needs at least one delivered frame: the caller checks this, and it keeps the `byteSize`
// decrement from wrapping below zero.
void AudioTapDriver::applyPullFault(AudioBufferList& buffers, std::int64_t& frames) const noexcept {
  AudioBuffer& first = buffers.buffers[0];
  switch (pullFault_) {
    case PullFault::kNone: break;
    case PullFault::kNoData: first.data = nullptr; break;
    case PullFault::kShortBuffer: first.byteSize -= 1; break;
    case PullFault::kWrongChannelCount: first.channelCount += 1; break;
    case PullFault::kMoreFramesThanAsked: frames += 1; break;
  }
}

void AudioTapDriver::finalize(Tap* tap) noexcept {
  if (tap != tap_) {
    ADD_FAILURE() << "finalising an unknown tap";
    return;
  }
  // Must come while `tap_` is still set, since `unprepare` refuses to run without a live tap. The
  // finalize callback then runs before the delete, while the tap and its storage can still be
  // reached.
  if (prepared_) unprepare();
  callbacks_.finalize(tap);
  ++finalizeCount_;
  tap_ = nullptr;
  delete tap;
}

std::vector<AudioTapDriver::Pull> AudioTapDriver::lastPulls() const {
  return {pulls_.begin(), pulls_.begin() + static_cast<std::ptrdiff_t>(pullCount_)};
}

std::vector<std::vector<double>> AudioTapDriver::outputPlanes() const {
  const SampleType type = sampleTypeOf(format_);
  const std::uint32_t perFrame = samplesPerBufferFrame(format_);
  const std::uint32_t sampleBytes = format_.bitsPerChannel / 8;
  std::vector<std::vector<double>> planes(format_.channelsPerFrame);
  // Returns one empty plane per channel. Leaving here also ensures the division below has a
  // nonzero frame size.
  if (type == SampleType::kOpaque) return planes;
  for (std::uint32_t c = 0; c < format_.channelsPerFrame; ++c) {
    const std::uint32_t b = perFrame == 1 ? c : 0;
    // If the tap was handed fewer buffers than the format has channels, the remaining planes stay
    // empty.
    if (b >= callerList_.bufferCount) break;
    const AudioBuffer& buffer = callerList_.buffers[b];
    const std::uint32_t frames = buffer.byteSize / format_.bytesPerFrame;
    const auto* data = static_cast<const std::byte*>(buffer.data);
    for (std::uint32_t f = 0; f < frames; ++f) {
      // In interleaved 16-bit stereo, channel 1 of frame 3 is at byte (3 * 2 + 1) * 2 = 14.
      planes[c].push_back(decode(type, data + (f * perFrame + (perFrame == 1 ? 0 : c)) * sampleBytes));
    }
  }
  return planes;
}

std::vector<std::byte> AudioTapDriver::outputBytes(std::uint32_t index) const {
  if (index >= callerList_.bufferCount) return {};
  const AudioBuffer& buffer = callerList_.buffers[index];
  const auto* data = static_cast<const std::byte*>(buffer.data);
  return {data, data + buffer.byteSize};
}

// The range is cut at the end of the track: with 4-byte frames and 10 frames in total, asking for
// 5 frames from frame 8 returns bytes 32 to 39. An index without a buffer throws from at().
std::vector<std::byte> AudioTapDriver::trackBytes(std::uint32_t index, std::uint64_t first,
                                                  std::uint64_t frames) const {
  const std::vector<std::byte>& track = track_.at(index);
  const std::size_t from = std::min<std::size_t>(first * format_.bytesPerFrame, track.size());
  const std::size_t to = std::min<std::size_t>((first + frames) * format_.bytesPerFrame, track.size());
  return {track.begin() + static_cast<std::ptrdiff_t>(from), track.begin() + static_cast<std::ptrdiff_t>(to)};
}

}  // namespace harmonova::testing
