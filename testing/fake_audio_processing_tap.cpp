/*
 * Drives an audio tap through its callbacks and answers the tap's pulls with audio that tests can
 * predict. Prepare stores the format and sizes the buffers, and a process cycle then hands those
 * buffers to the tap, which calls back into sourceAudio for track frames. Pulls advance one shared
 * track position, while start-of-stream stays pending until a pull succeeds. Expected and
 * delivered bytes come from the same encoder, so a pass-through can be compared byte for byte.
 * Dropping the last reference unprepares if needed, then finalises, and after that the tap refuses
 * further cycles.
 */
#include "testing/fake_audio_processing_tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

namespace harmonova::testing {
namespace {

// Pull status for a buffer list that does not fit the prepared format.
constexpr std::int32_t kBadBufferList = -50;

// The tone's period in frames.
constexpr std::size_t kTonePeriod = 100;

// Built once, on the first call, and then only read. Entry 25 is a quarter period, so it holds the
// peak of 0.5.
const std::array<double, kTonePeriod>& toneTable() {
  static const std::array<double, kTonePeriod> table = [] {
    std::array<double, kTonePeriod> t{};
    for (std::size_t i = 0; i < kTonePeriod; ++i) {
      const double phase = static_cast<double>(i) / static_cast<double>(kTonePeriod);
      t[i] = 0.5 * std::sin(2 * std::numbers::pi * phase);
    }
    return t;
  }();
  return table;
}

enum class SampleType { kOpaque, kFloat32, kFloat64, kInt16, kInt32 };

// Interleaved stereo gives 2, since both channels share one buffer; non-interleaved stereo gives
// 1, since each channel has its own.
std::uint32_t samplesPerBufferFrame(const AudioStreamFormat& f) {
  return (f.formatFlags & AudioStreamFormat::kFlagNonInterleaved) != 0 ? 1 : f.channelsPerFrame;
}

// What the fake can encode and decode itself; anything else travels as a byte
// pattern, which is all pass-through needs.
SampleType sampleTypeOf(const AudioStreamFormat& f) {
  const std::uint32_t bits = f.bitsPerChannel;
  // The size test accepts only tightly packed samples. Interleaved 16-bit stereo needs 16 / 8 * 2
  // = 4 bytes a frame; a 24-bit sample held in 4 bytes fails, because 3 is expected, and is
  // treated as opaque.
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

template <typename T>
void put(std::byte* at, T value) {
  // Copying bytes avoids any alignment or aliasing demand on the raw buffer pointer.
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
      // Full scale is not representable: 1.0 scales to 32768 and is clamped to 32767, while -1.0
      // maps exactly to -32768. The clamp must come before the cast, as converting an out-of-range
      // double to an integer is undefined.
      put(at, static_cast<std::int16_t>(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0)));
      break;
    case SampleType::kInt32:
      put(at, static_cast<std::int32_t>(std::clamp(std::nearbyint(v * 2147483648.0), -2147483648.0, 2147483647.0)));
      break;
    case SampleType::kOpaque: break;
  }
}

// Divides by the same scale that encode() multiplies by, so 16384 in 16 bits reads back as 0.5.
// Opaque samples read as 0.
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

// Reads the table that encodeTrack() reads, so the values match what a pull delivers. The index
// wraps: `first` = 250 starts at entry 50.
std::vector<float> FakeAudioProcessingTap::tone(std::uint64_t first, std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = static_cast<float>(toneTable()[(first + i) % kTonePeriod]);
  return samples;
}

AudioStreamFormat FakeAudioProcessingTap::planarFloat(double sampleRate, std::uint32_t channels) {
  return AudioStreamFormat{
      .sampleRate = sampleRate,
      .formatId = AudioStreamFormat::kLinearPcm,
      .formatFlags =
          AudioStreamFormat::kFlagFloat | AudioStreamFormat::kFlagPacked | AudioStreamFormat::kFlagNonInterleaved,
      .bytesPerPacket = sizeof(float),
      .framesPerPacket = 1,
      .bytesPerFrame = sizeof(float),
      .channelsPerFrame = channels,
      .bitsPerChannel = 32,
  };
}

FakeAudioProcessingTap::FakeAudioProcessingTap(const AudioProcessingTapCallbacks& callbacks,
                                               std::uint32_t creationFlags)
    : callbacks_(callbacks), creationFlags_(creationFlags) {}

// Hands over the address of storage_, so whatever the callback writes there is what storage()
// returns afterwards.
void FakeAudioProcessingTap::init() { callbacks_.init(this, callbacks_.clientInfo, &storage_); }

// Only sets a flag, which release() reads when the last reference goes; it deletes nothing itself.
void FakeAudioProcessingTap::orphan() noexcept { orphaned_ = true; }

// The reported failure does not stop the test, so callers must check the result and return early.
bool FakeAudioProcessingTap::live(const char* call) const {
  if (finalized_) ADD_FAILURE() << call << " of a finalised tap";
  return !finalized_;
}

void FakeAudioProcessingTap::retain() noexcept {
  if (finalized_) ADD_FAILURE() << "retain of a finalised tap";
  references_.fetch_add(1);
}

void FakeAudioProcessingTap::release() noexcept {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference and 0 or less
  // marks a release too many.
  const int before = references_.fetch_sub(1);
  if (before <= 0) {
    ADD_FAILURE() << "tap released more often than retained";
    return;
  }
  if (before != 1) return;
  // Must run before finalized_ is set, because unprepare() refuses a finalised tap and its
  // callback would be skipped.
  if (prepared_) unprepare();
  callbacks_.finalize(this);
  finalized_ = true;
  // Has to stay the last statement: no member may be touched after it.
  if (orphaned_) delete this;
}

// Plane 0 sets the track length. Every other plane needs at least as many frames, since
// encodeTrack() indexes them without a check.
void FakeAudioProcessingTap::setSource(std::vector<std::vector<double>> planes) {
  tone_ = false;
  source_ = std::move(planes);
  position_ = 0;
  startPending_ = true;
}

void FakeAudioProcessingTap::seek(std::uint64_t frame) {
  // Keeps position_ within the track, which the subtraction in sourceAudio() relies on. A seek
  // past the end makes the next pull deliver 0 frames with both stream flags.
  position_ = std::min(frame, trackFrames());
  startPending_ = true;
}

std::uint32_t FakeAudioProcessingTap::layoutBufferCount() const noexcept {
  const bool nonInterleaved = (format_.formatFlags & AudioStreamFormat::kFlagNonInterleaved) != 0;
  // The upper bound matches the number of buffers prepare() allocates, so an index below this
  // count is valid in both memories.
  return std::clamp<std::uint32_t>(nonInterleaved ? format_.channelsPerFrame : 1, 1, kMaxCallerBuffers);
}

std::uint64_t FakeAudioProcessingTap::trackFrames() const noexcept {
  if (tone_) return std::numeric_limits<std::uint64_t>::max();
  return source_.empty() ? 0 : source_[0].size();
}

void FakeAudioProcessingTap::encodeTrack(std::uint32_t index, std::uint64_t first, std::uint64_t frames,
                                         std::byte* out) const noexcept {
  const std::uint32_t bytesPerFrame = format_.bytesPerFrame;
  const std::uint32_t perFrame = samplesPerBufferFrame(format_);
  const SampleType type = sampleTypeOf(format_);
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::uint64_t f = first + i;
    std::byte* frame = out + i * bytesPerFrame;
    if (type == SampleType::kOpaque) {
      // Each byte depends on frame, byte offset and buffer, so shifted frames or swapped buffers
      // show up in a comparison. Frame 2, byte 1, buffer 1 gives 62 + 7 + 13 = 82.
      for (std::uint32_t k = 0; k < bytesPerFrame; ++k) frame[k] = std::byte((f * 31 + k * 7 + index * 13) & 0xff);
      continue;
    }
    for (std::uint32_t s = 0; s < perFrame; ++s) {
      const std::uint32_t channel = perFrame == 1 ? index : s;
      // An empty source has length 0, so callers ask for no frames and the size() - 1 here is not
      // reached.
      const double value =
          tone_ ? toneTable()[f % kTonePeriod] : source_[std::min<std::size_t>(channel, source_.size() - 1)][f];
      encode(type, frame + s * (bytesPerFrame / perFrame), value);
    }
  }
}

void FakeAudioProcessingTap::prepare(std::int64_t maxFrames, const AudioStreamFormat& format) {
  if (!live("prepare")) return;
  format_ = format;
  // Bounds only the fake's own memory, to 131072 frames; the callback below still gets the
  // caller's maxFrames unchanged.
  capacityFrames_ = static_cast<std::uint64_t>(std::clamp<std::int64_t>(maxFrames, 1, 2 * 65536));
  // Both memories are allocated here so that a cycle and its pulls only reuse them.
  callerMemory_.assign(kMaxCallerBuffers, std::vector<std::byte>(capacityFrames_ * format.bytesPerFrame));
  pullMemory_.assign(kMaxCallerBuffers, std::vector<std::byte>(capacityFrames_ * format.bytesPerFrame));
  prepared_ = true;
  callbacks_.prepare(this, maxFrames, &format_);
}

void FakeAudioProcessingTap::unprepare() {
  if (!live("unprepare")) return;
  // Buffers and format are kept, which is what lets process() run a cycle after unprepare.
  prepared_ = false;
  callbacks_.unprepare(this);
}

FakeAudioProcessingTap::Cycle FakeAudioProcessingTap::process(std::int64_t frames, std::uint32_t flags) {
  Cycle cycle;
  if (!live("process")) return cycle;
  // The tap must cope with a cycle after unprepare; the fake only needs the
  // buffers of a first prepare.
  if (callerMemory_.empty()) {
    ADD_FAILURE() << "process before the tap was ever prepared";
    return cycle;
  }
  const std::uint32_t count = callerBufferCountOverride_ != 0
                                  ? std::min(callerBufferCountOverride_, kMaxCallerBuffers)
                                  : layoutBufferCount();
  // Sizes the buffers only; the tap is still told the raw count. With a capacity of 512, a cycle
  // of 1024 offers 512-frame buffers and asks for 1024.
  const std::uint64_t asked = std::clamp<std::uint64_t>(frames < 0 ? 0 : frames, 0, capacityFrames_);
  // Refilled every cycle, because the tap may have changed the pointers, sizes or channel counts
  // in the last one.
  for (std::uint32_t b = 0; b < kMaxCallerBuffers; ++b) {
    callerBuffers_[b] = AudioBuffer{samplesPerBufferFrame(format_),
                                    static_cast<std::uint32_t>(asked * format_.bytesPerFrame),
                                    callerMemory_[b].data()};
  }
  callerList_ = AudioBufferList{count, callerBuffers_.data()};
  pullCount_ = 0;
  inProcess_ = true;
  callbacks_.process(this, frames, flags, &callerList_, &cycle.frames, &cycle.flags);
  inProcess_ = false;
  if (cycle.frames < 0 || cycle.frames > std::max<std::int64_t>(frames, 0)) {
    ADD_FAILURE() << "the tap produced " << cycle.frames << " frames of " << frames;
  }
  return cycle;
}

std::int32_t FakeAudioProcessingTap::sourceAudio(std::int64_t frames, AudioBufferList* buffers,
                                                 std::uint32_t* flagsOut, std::int64_t* framesOut) noexcept {
  if (!inProcess_) ADD_FAILURE() << "source audio pulled outside process";
  if (flagsOut == nullptr || framesOut == nullptr) return kBadBufferList;
  *flagsOut = 0;
  *framesOut = 0;
  // Recorded before any check that can fail, so a failed pull shows up with 0 frames delivered.
  // Pulls beyond kMaxPulls are served but not recorded.
  Pull* pull = pullCount_ < kMaxPulls ? &pulls_[pullCount_++] : nullptr;
  if (pull != nullptr) *pull = Pull{frames, 0, 0};
  if (pullStatus_ != 0) return pullStatus_;
  if (frames < 0 || buffers == nullptr || buffers->bufferCount != layoutBufferCount()) return kBadBufferList;

  std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(frames), trackFrames() - position_);
  if (pullLimit_ >= 0) n = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(pullLimit_));
  // The platform's own memory holds one cycle: a pull into it may get fewer frames.
  for (std::uint32_t b = 0; b < buffers->bufferCount; ++b) {
    // n must be final before the copy loop, so that all buffers get the same number of frames.
    if (buffers->buffers[b].data == nullptr) n = std::min(n, pullMemory_.empty() ? 0 : capacityFrames_);
  }
  const std::uint64_t bytes = n * format_.bytesPerFrame;
  for (std::uint32_t b = 0; b < buffers->bufferCount; ++b) {
    AudioBuffer& buffer = buffers->buffers[b];
    if (buffer.data == nullptr) {
      if (!pullMemory_.empty()) buffer.data = pullMemory_[b].data();
    } else if (buffer.byteSize < bytes) {
      // Returns before position_ and startPending_ change, so a retry gets the same frames and the
      // start flag again. Earlier buffers in the list may already have been written.
      return kBadBufferList;
    }
    if (n != 0) encodeTrack(b, position_, n, static_cast<std::byte*>(buffer.data));
    buffer.byteSize = static_cast<std::uint32_t>(bytes);
    buffer.channelCount = samplesPerBufferFrame(format_);
  }
  position_ += n;
  std::uint32_t flags = 0;
  // The flag is used up even when the pull delivers 0 frames.
  if (std::exchange(startPending_, false)) flags |= kAudioProcessingTapStartOfStream;
  // Repeats on each pull at the end. In a 1000-frame track at position 900, a pull of 512 delivers
  // 100 frames with this flag, and the next delivers 0 with it again.
  if (position_ == trackFrames()) flags |= kAudioProcessingTapEndOfStream;
  *flagsOut = flags;
  *framesOut = static_cast<std::int64_t>(n);
  // Applied after the position has moved, so a fault garbles only the answer, not the track. The
  // record below takes the garbled frame count.
  if (n != 0) applyPullFault(*buffers, *framesOut);
  if (pull != nullptr) *pull = Pull{frames, *framesOut, flags};
  return 0;
}

void FakeAudioProcessingTap::applyPullFault(AudioBufferList& buffers, std::int64_t& frames) const noexcept {
  AudioBuffer& first = buffers.buffers[0];
  switch (pullFault_) {
    case PullFault::kNone: break;
    case PullFault::kNoData: first.data = nullptr; break;
    case PullFault::kShortBuffer: first.byteSize -= 1; break;
    case PullFault::kWrongChannelCount: first.channelCount += 1; break;
    case PullFault::kMoreFramesThanAsked: frames += 1; break;
  }
}

std::vector<FakeAudioProcessingTap::Pull> FakeAudioProcessingTap::lastPulls() const {
  return {pulls_.begin(), pulls_.begin() + static_cast<std::ptrdiff_t>(pullCount_)};
}

std::vector<std::vector<double>> FakeAudioProcessingTap::outputPlanes() const {
  const SampleType type = sampleTypeOf(format_);
  const std::uint32_t perFrame = samplesPerBufferFrame(format_);
  const std::uint32_t sampleBytes = format_.bitsPerChannel / 8;
  std::vector<std::vector<double>> planes(format_.channelsPerFrame);
  // Also guards the division below: a decodable format has a non-zero bytesPerFrame.
  if (type == SampleType::kOpaque) return planes;
  for (std::uint32_t c = 0; c < format_.channelsPerFrame; ++c) {
    const std::uint32_t b = perFrame == 1 ? c : 0;
    if (b >= callerList_.bufferCount) break;
    const AudioBuffer& buffer = callerList_.buffers[b];
    // Uses the size the tap left in the buffer, not the frame count it reported.
    const std::uint32_t frames = buffer.byteSize / format_.bytesPerFrame;
    const auto* data = static_cast<const std::byte*>(buffer.data);
    for (std::uint32_t f = 0; f < frames; ++f) {
      // For interleaved 16-bit stereo, frame 3 of channel 1 lies at (3 * 2 + 1) * 2 = byte 14.
      planes[c].push_back(decode(type, data + (f * perFrame + (perFrame == 1 ? 0 : c)) * sampleBytes));
    }
  }
  return planes;
}

std::vector<std::byte> FakeAudioProcessingTap::outputBytes(std::uint32_t index) const {
  if (index >= callerList_.bufferCount) return {};
  const AudioBuffer& buffer = callerList_.buffers[index];
  const auto* data = static_cast<const std::byte*>(buffer.data);
  return {data, data + buffer.byteSize};
}

std::vector<std::byte> FakeAudioProcessingTap::trackBytes(std::uint32_t index, std::uint64_t first,
                                                          std::uint64_t frames) const {
  if (index >= layoutBufferCount()) ADD_FAILURE() << "no buffer " << index << " in the prepared format";
  const std::uint64_t from = std::min(first, trackFrames());
  // Cuts the range at the track's end, as a pull would, but leaves position_ alone: 512 frames
  // from 900 of 1000 yield 100.
  const std::uint64_t count = std::min(frames, trackFrames() - from);
  std::vector<std::byte> bytes(count * format_.bytesPerFrame);
  encodeTrack(index, from, count, bytes.data());
  return bytes;
}

}  // namespace harmonova::testing
