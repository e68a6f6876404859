/*
 * Runs a track's audio through an effects engine from inside the platform's tap callbacks.
 * Creation allocates one storage block and hands it to the tap, which passes it to every later
 * callback. Preparing records the format, then builds a stream and the output buffers. Each
 * process call renders that stream, which pulls source audio through one of two read functions,
 * and points the caller's buffer list at the result. An active flag ties it together: it is set
 * only once preparation has fully succeeded, and while it is clear the source audio is passed on
 * untouched.
 */
#include "DSP/native_audio_tap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "DSP/pcm_stream.h"

namespace harmonova {
namespace internal {

// Widening to double is exact, so both float widths share one rule for non-finite and oversized
// values.
float tapSampleFromFloat32(float v) noexcept { return tapSampleFromFloat64(v); }

float tapSampleFromFloat64(double v) noexcept {
  // Tested before the clamp because std::clamp would let a NaN through.
  if (!std::isfinite(v)) return 0.0f;
  // Clamping precedes the narrowing, so a double beyond float range, such as 1e300, becomes 1e6
  // instead of an out-of-range conversion.
  return static_cast<float>(std::clamp(v, -1e6, 1e6));
}

// Full scale maps to -1.0 for -32768 and just under 1.0 for 32767; a float holds each 16-bit value
// exactly.
float tapSampleFromInt16(std::int16_t v) noexcept { return static_cast<float>(v * 0x1p-15); }

// A float has 24 significant bits, so large values round: 2147483647 becomes exactly 1.0f.
float tapSampleFromInt32(std::int32_t v) noexcept { return static_cast<float>(v * 0x1p-31); }

// Only non-finite values are replaced. Samples beyond +-1 are kept, since float output has room
// for them.
float tapFloat32FromSample(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

double tapFloat64FromSample(float v) noexcept { return tapFloat32FromSample(v); }

// The product is exact in double; nearbyint rounds half to even in the default
// rounding mode.
std::int16_t tapInt16FromSample(float v) noexcept {
  // The upper bound matters at full scale: 1.0 gives 32768, one more than the type holds, and
  // becomes 32767. Clamping has to come before the cast, which is undefined for values out of
  // range.
  const double scaled = std::clamp(static_cast<double>(tapFloat32FromSample(v)) * 32768.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::nearbyint(scaled));
}

std::int32_t tapInt32FromSample(float v) noexcept {
  // Done in double because 2147483647 has no exact float; a float bound would round up to
  // 2147483648 and overflow the cast.
  const double scaled =
      std::clamp(static_cast<double>(tapFloat32FromSample(v)) * 2147483648.0, -2147483648.0, 2147483647.0);
  return static_cast<std::int32_t>(std::nearbyint(scaled));
}

}  // namespace internal

namespace {

// Also keeps byte sizes small: the largest buffer, interleaved stereo 64-bit, is 65536 x 2 x 8 =
// 1048576 bytes, which fits the 32-bit size fields.
constexpr std::int64_t kMaxFramesLimit = 65536;

// Per-tap state, reached through AudioProcessingTap::storage(). Touched only from
// the tap's callbacks, which never overlap.
struct TapStorage {
  // Holds one reference, taken at creation and given back in tap_finalize; release() leaves it
  // alone.
  HNDSPEngine* engine = nullptr;
  AudioStreamFormat format{};
  // Zero when the platform's maximum is out of range; formatAccepted() refuses the same values, so
  // no stream is built with it.
  std::uint32_t maxFrames = 0;
  std::uint32_t channelCount = 0;
  std::uint32_t bytesPerSample = 0;
  std::uint32_t bitsPerChannel = 0;
  std::uint32_t nonInterleaved = 0;
  std::uint32_t isFloat = 0;
  // Nonzero only between a complete tap_prepare and the next unprepare, new prepare or failed
  // cycle.
  std::uint32_t active = 0;
  // 32-bit float, interleaved: rendered in place in the platform's buffer.
  bool floatInterleaved = false;
  HNPCMStream* stream = nullptr;
  // The second is allocated only for non-interleaved stereo. On the float interleaved path the
  // first is just the fallback for a caller buffer that cannot be used.
  std::unique_ptr<std::byte[]> outputBuffers[2];

  [[nodiscard]] std::uint32_t bufferCount() const noexcept { return nonInterleaved != 0 ? channelCount : 1; }
  [[nodiscard]] std::uint32_t samplesPerBufferFrame() const noexcept {
    return nonInterleaved != 0 ? 1 : channelCount;
  }
  // Bytes in one buffer, not in the whole list. For 512 frames of 16-bit stereo that is 512 x 2 x
  // 2 = 2048 interleaved, or 1024 in each of two buffers.
  [[nodiscard]] std::size_t bytesFor(std::int64_t frames) const noexcept {
    return static_cast<std::size_t>(frames) * samplesPerBufferFrame() * bytesPerSample;
  }

  // Frees what tap_prepare built and clears the pointers, so a later call does not destroy the
  // same stream again. It does not touch the active flag; callers that keep the storage clear it
  // themselves.
  void release() noexcept {
    HNPCMStreamDestroy(stream);
    stream = nullptr;
    outputBuffers[0].reset();
    outputBuffers[1].reset();
  }
};

struct TapReadContext {
  AudioProcessingTap* tap;
  TapStorage* storage;
};

TapStorage* storageOf(AudioProcessingTap* tap) noexcept {
  return tap == nullptr ? nullptr : static_cast<TapStorage*>(tap->storage());
}

bool formatAccepted(const AudioStreamFormat& format, std::int64_t maxFrames) noexcept {
  const std::uint32_t flags = format.formatFlags;
  const std::uint32_t channels = format.channelsPerFrame;
  const std::uint32_t bits = format.bitsPerChannel;
  const bool nonInterleaved = (flags & AudioStreamFormat::kFlagNonInterleaved) != 0;
  // A frame covers all channels in an interleaved buffer but a single sample otherwise, so 16-bit
  // stereo must report 4 bytes per frame interleaved and 2 non-interleaved. Padded layouts fail
  // this test, which lets the sample code step by bytesPerSample alone.
  const std::uint32_t samplesPerFrame = nonInterleaved ? 1 : channels;
  const bool floatLayout = (flags & AudioStreamFormat::kFlagFloat) != 0 && (bits == 32 || bits == 64);
  const bool integerLayout = (flags & AudioStreamFormat::kFlagSignedInteger) != 0 && (bits == 16 || bits == 32);
  return format.formatId == AudioStreamFormat::kLinearPcm && (flags & AudioStreamFormat::kFlagBigEndian) == 0 &&
         maxFrames >= 1 && maxFrames <= kMaxFramesLimit && (channels == 1 || channels == 2) &&
         format.bytesPerFrame == bits / 8 * samplesPerFrame && (floatLayout || integerLayout);
}

// One sample of buffer memory in the prepared format, read as a float for the
// engine. Buffers from the platform need not be aligned for the sample type. A
// format with both type flags and 16 bits was accepted as signed integers, so
// the float paths also check the width.
float readSample(const TapStorage& s, const std::byte* data, std::size_t index) noexcept {
  // The index counts samples, not frames; callers work in the interleaving.
  const std::byte* at = data + index * s.bytesPerSample;
  if (s.isFloat != 0 && s.bitsPerChannel == 32) {
    float v;
    std::memcpy(&v, at, sizeof v);
    return internal::tapSampleFromFloat32(v);
  }
  if (s.isFloat != 0 && s.bitsPerChannel == 64) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return internal::tapSampleFromFloat64(v);
  }
  if (s.bitsPerChannel == 16) {
    std::int16_t v;
    std::memcpy(&v, at, sizeof v);
    return internal::tapSampleFromInt16(v);
  }
  std::int32_t v;
  std::memcpy(&v, at, sizeof v);
  return internal::tapSampleFromInt32(v);
}

// Mirror of readSample(): the branches must test the format in the same order, or a format
// carrying both type flags would be read as one type and written as another.
void writeSample(const TapStorage& s, std::byte* data, std::size_t index, float sample) noexcept {
  std::byte* at = data + index * s.bytesPerSample;
  if (s.isFloat != 0 && s.bitsPerChannel == 32) {
    const float v = internal::tapFloat32FromSample(sample);
    std::memcpy(at, &v, sizeof v);
  } else if (s.isFloat != 0 && s.bitsPerChannel == 64) {
    const double v = internal::tapFloat64FromSample(sample);
    std::memcpy(at, &v, sizeof v);
  } else if (s.bitsPerChannel == 16) {
    const std::int16_t v = internal::tapInt16FromSample(sample);
    std::memcpy(at, &v, sizeof v);
  } else {
    const std::int32_t v = internal::tapInt32FromSample(sample);
    std::memcpy(at, &v, sizeof v);
  }
}

// A pull's start and end of stream as the stream's source flags.
std::uint32_t streamFlagsOf(std::uint32_t sourceFlags) noexcept {
  // Translated bit by bit because the tap and the stream define their own flag sets.
  return ((sourceFlags & kAudioProcessingTapStartOfStream) != 0 ? std::uint32_t{HNPCMSourceDiscontinuity} : 0u) |
         ((sourceFlags & kAudioProcessingTapEndOfStream) != 0 ? std::uint32_t{HNPCMSourceEnded} : 0u);
}

// The stream's source: pulls the track's audio and converts it into the planes.
std::uint32_t tap_read(void* context, std::uint32_t frames, float* channel0, float* channel1,
                       std::uint32_t* framesDelivered, std::uint32_t* flags) {
  const TapReadContext& read = *static_cast<const TapReadContext*>(context);
  const TapStorage& s = *read.storage;
  const std::uint32_t bufferCount = s.bufferCount();
  const std::uint32_t samplesPerFrame = s.samplesPerBufferFrame();
  AudioBuffer buffers[2];
  for (std::uint32_t b = 0; b < bufferCount; ++b) {
    // Null data leaves it to the source to supply the memory; the checks after the pull refuse a
    // buffer that still has none.
    buffers[b] = AudioBuffer{samplesPerFrame, frames * samplesPerFrame * s.bytesPerSample, nullptr};
  }
  AudioBufferList list{bufferCount, buffers};
  std::uint32_t sourceFlags = 0;
  std::int64_t delivered = 0;
  if (read.tap->sourceAudio(frames, &list, &sourceFlags, &delivered) != 0 || delivered < 0 || delivered > frames) {
    return 0;
  }
  *framesDelivered = static_cast<std::uint32_t>(delivered);
  *flags = streamFlagsOf(sourceFlags);
  // An empty pull still succeeds, after the flags are stored, so an end of stream that arrives
  // without frames is reported.
  if (delivered == 0) return 1;

  const std::size_t needed = static_cast<std::size_t>(delivered) * samplesPerFrame * s.bytesPerSample;
  // The source may have rewritten the list, so its shape and sizes are checked against the frames
  // actually delivered before anything is read.
  if (list.bufferCount != bufferCount) return 0;
  for (std::uint32_t b = 0; b < bufferCount; ++b) {
    const AudioBuffer& buffer = list.buffers[b];
    if (buffer.data == nullptr || buffer.byteSize < needed || buffer.channelCount != samplesPerFrame) return 0;
  }
  float* planes[2] = {channel0, channel1};
  // Only the prepared channels are written, so channel1 is left untouched for mono. In interleaved
  // stereo, frame 3 of channel 1 is sample 3 x 2 + 1 = 7.
  for (std::uint32_t c = 0; c < s.channelCount; ++c) {
    const auto* data = static_cast<const std::byte*>(list.buffers[s.nonInterleaved != 0 ? c : 0].data);
    const std::uint32_t first = s.nonInterleaved != 0 ? 0 : c;
    for (std::int64_t f = 0; f < delivered; ++f) {
      planes[c][f] = readSample(s, data, static_cast<std::size_t>(f) * samplesPerFrame + first);
    }
  }
  return 1;
}

// The source of the float interleaved path: pulls the track's audio straight
// into `samples` (usually where it already is, so nothing moves) and cleans it
// there as tap_read does.
std::uint32_t tap_read_interleaved(void* context, std::uint32_t frames, float* samples,
                                   std::uint32_t* framesDelivered, std::uint32_t* flags) {
  const TapReadContext& read = *static_cast<const TapReadContext*>(context);
  const TapStorage& s = *read.storage;
  AudioBuffer buffer{s.channelCount, static_cast<std::uint32_t>(s.bytesFor(frames)), samples};
  AudioBufferList list{1, &buffer};
  std::uint32_t sourceFlags = 0;
  std::int64_t delivered = 0;
  if (read.tap->sourceAudio(frames, &list, &sourceFlags, &delivered) != 0 || delivered < 0 || delivered > frames) {
    return 0;
  }
  *framesDelivered = static_cast<std::uint32_t>(delivered);
  *flags = streamFlagsOf(sourceFlags);
  if (delivered == 0) return 1;
  const std::size_t needed = s.bytesFor(delivered);
  if (list.bufferCount != 1 || list.buffers[0].data == nullptr || list.buffers[0].byteSize < needed ||
      list.buffers[0].channelCount != s.channelCount) {
    return 0;
  }
  // A platform may hand its own memory instead of filling ours.
  if (list.buffers[0].data != samples) std::memmove(samples, list.buffers[0].data, needed);
  const std::size_t count = static_cast<std::size_t>(delivered) * s.channelCount;
  // Runs over samples rather than frames, and after any move, so both the in-place and the copied
  // case are covered.
  for (std::size_t i = 0; i < count; ++i) samples[i] = internal::tapSampleFromFloat32(samples[i]);
  return 1;
}

// Makes the block allocated in HNNativeAudioTapCreate() the tap's storage, which storageOf() then
// returns in the other callbacks.
void tap_init(AudioProcessingTap*, void* clientInfo, void** storageOut) { *storageOut = clientInfo; }

// Last use of the storage. The stream goes before the engine reference because it was created on
// that engine.
void tap_finalize(AudioProcessingTap* tap) {
  TapStorage* s = storageOf(tap);
  if (s == nullptr) return;
  s->release();
  HNDSPRelease(s->engine);
  delete s;
}

void tap_prepare(AudioProcessingTap* tap, std::int64_t maxFrames, const AudioStreamFormat* format) {
  TapStorage* s = storageOf(tap);
  if (s == nullptr) return;
  // Frees an earlier preparation first, so preparing twice without an unprepare leaks nothing.
  // With the flag cleared next, each early return below leaves the tap passing audio through.
  s->release();
  s->active = 0;
  if (format == nullptr) {
    HNDSPUnavailable(s->engine, HNDSPReasonRejected);
    return;
  }
  s->format = *format;
  s->maxFrames = maxFrames >= 1 && maxFrames <= kMaxFramesLimit ? static_cast<std::uint32_t>(maxFrames) : 0;
  s->channelCount = format->channelsPerFrame;
  s->bitsPerChannel = format->bitsPerChannel;
  s->bytesPerSample = format->bitsPerChannel / 8;
  s->nonInterleaved = (format->formatFlags & AudioStreamFormat::kFlagNonInterleaved) != 0 ? 1 : 0;
  s->isFloat = (format->formatFlags & AudioStreamFormat::kFlagFloat) != 0 ? 1 : 0;
  s->floatInterleaved = s->isFloat != 0 && s->bitsPerChannel == 32 && s->nonInterleaved == 0;
  if (!formatAccepted(*format, maxFrames)) {
    HNDSPUnavailable(s->engine, HNDSPReasonRejected);
    return;
  }
  // A refusal here has already been published by the engine (reason 1 or 2).
  if (HNDSPPrepare(s->engine, s->channelCount, s->maxFrames, format->sampleRate) == 0) return;

  s->stream = HNPCMStreamCreate(s->engine, s->channelCount, s->maxFrames);
  const std::size_t bufferBytes = s->bytesFor(s->maxFrames);
  // Allocation does not throw, so failure shows as a null pointer and is handled together with the
  // stream's below.
  s->outputBuffers[0].reset(new (std::nothrow) std::byte[bufferBytes]());
  if (s->bufferCount() == 2) s->outputBuffers[1].reset(new (std::nothrow) std::byte[bufferBytes]());
  if (s->stream == nullptr || !s->outputBuffers[0] || (s->bufferCount() == 2 && !s->outputBuffers[1])) {
    s->release();
    HNDSPUnavailable(s->engine, HNDSPReasonAllocation);
    return;
  }
  // Set last, when the stream and every needed buffer exist.
  s->active = 1;
}

void tap_unprepare(AudioProcessingTap* tap) {
  TapStorage* s = storageOf(tap);
  if (s == nullptr) return;
  // Torn down in reverse of tap_prepare: processing off, then the stream and buffers, then the
  // engine.
  s->active = 0;
  s->release();
  HNDSPUnprepare(s->engine);
}

// Writes the stream's last render into the output buffers in the prepared format.
void writeOutput(const TapStorage& s, std::uint32_t produced) noexcept {
  const std::uint32_t stride = s.samplesPerBufferFrame();
  for (std::uint32_t c = 0; c < s.channelCount; ++c) {
    const float* plane = HNPCMStreamChannel(s.stream, c);
    std::byte* data = s.outputBuffers[s.nonInterleaved != 0 ? c : 0].get();
    const std::uint32_t first = s.nonInterleaved != 0 ? 0 : c;
    for (std::uint32_t f = 0; f < produced; ++f) {
      writeSample(s, data, static_cast<std::size_t>(f) * stride + first, plane[f]);
    }
  }
}

// The memory of the float interleaved path: the caller's buffer when it holds
// `frames` frames and is aligned for floats, else the tap's own.
float* interleavedOutput(const TapStorage& s, const AudioBuffer& caller, std::int64_t frames) noexcept {
  // The tap's own buffer is sized for maxFrames, so it suffices for any frame count
  // processActive() lets through.
  if (caller.data != nullptr && caller.byteSize >= s.bytesFor(frames) &&
      reinterpret_cast<std::uintptr_t>(caller.data) % alignof(float) == 0) {
    return static_cast<float*>(caller.data);
  }
  return reinterpret_cast<float*>(s.outputBuffers[0].get());
}

// One active cycle; false when it failed and the tap must fall back to pass-through.
bool processActive(AudioProcessingTap* tap, TapStorage& s, std::int64_t frames, AudioBufferList* buffers,
                   std::int64_t& framesOut, std::uint32_t& flagsOut) noexcept {
  // The frame limit protects the output buffers, which were sized in tap_prepare, and the buffer
  // count must match the layout because the list is indexed by it below.
  if (frames < 0 || frames > s.maxFrames || buffers == nullptr || buffers->buffers == nullptr ||
      buffers->bufferCount != s.bufferCount()) {
    return false;
  }
  TapReadContext context{tap, &s};
  std::uint32_t produced = 0;
  std::uint32_t renderFlags = 0;
  if (s.floatInterleaved) {
    float* output = interleavedOutput(s, buffers->buffers[0], frames);
    if (HNPCMStreamRenderInterleaved(s.stream, tap_read_interleaved, &context, output,
                                     static_cast<std::uint32_t>(frames), &produced, &renderFlags) == 0) {
      return false;
    }
    // The size describes the frames produced, which may differ from those requested.
    buffers->buffers[0] = AudioBuffer{s.channelCount, static_cast<std::uint32_t>(s.bytesFor(produced)), output};
  } else {
    if (HNPCMStreamRender(s.stream, tap_read, &context, static_cast<std::uint32_t>(frames), &produced,
                          &renderFlags) == 0) {
      return false;
    }
    writeOutput(s, produced);
    const std::uint32_t stride = s.samplesPerBufferFrame();
    for (std::uint32_t b = 0; b < s.bufferCount(); ++b) {
      // The list now points at memory the tap owns; the next cycle overwrites it and release()
      // frees it.
      buffers->buffers[b] =
          AudioBuffer{stride, static_cast<std::uint32_t>(s.bytesFor(produced)), s.outputBuffers[b].get()};
    }
  }
  framesOut = produced;
  // Start and end come from the stream's output, not from the source pull, so they mark the frames
  // being handed out.
  flagsOut = ((renderFlags & HNPCMRenderFirstOutput) != 0 ? kAudioProcessingTapStartOfStream : 0u) |
             ((renderFlags & HNPCMRenderFinished) != 0 ? kAudioProcessingTapEndOfStream : 0u);
  return true;
}

void tap_process(AudioProcessingTap* tap, std::int64_t frames, std::uint32_t, AudioBufferList* buffers,
                 std::int64_t* framesOut, std::uint32_t* flagsOut) {
  TapStorage* s = storageOf(tap);
  if (s == nullptr || framesOut == nullptr || flagsOut == nullptr) return;
  if (s->active == 0) {
    std::int64_t delivered = 0;
    std::uint32_t sourceFlags = 0;
    // A failed pull is reported as zero frames, whatever count the source left behind.
    if (tap->sourceAudio(frames, buffers, &sourceFlags, &delivered) != 0) delivered = 0;
    *framesOut = delivered;
    *flagsOut = sourceFlags;
    return;
  }
  *framesOut = 0;
  *flagsOut = 0;
  // An empty request is not a failure: it returns without pulling and keeps the tap active.
  if (frames == 0) return;
  if (!processActive(tap, *s, frames, buffers, *framesOut, *flagsOut)) {
    HNDSPUnavailable(s->engine, HNDSPReasonRejected);
    // The failed cycle itself yields no frames. Later ones take the pass-through branch until
    // another tap_prepare succeeds.
    s->active = 0;
    *framesOut = 0;
    *flagsOut = 0;
  }
}

}  // namespace
}  // namespace harmonova

extern "C" harmonova::AudioProcessingTap* HNNativeAudioTapCreate(
    HNDSPEngine* engine, harmonova::AudioProcessingTapFactory* factory) noexcept {
  using namespace harmonova;
  if (engine == nullptr || factory == nullptr) return nullptr;
  auto* storage = new (std::nothrow) TapStorage{};
  if (storage == nullptr) return nullptr;
  storage->engine = engine;
  // Taken before the factory runs, so the storage already owns its reference if a callback arrives
  // during creation.
  HNDSPRetain(engine);
  AudioProcessingTapCallbacks callbacks;
  callbacks.version = kAudioProcessingTapCallbacksVersion0;
  callbacks.clientInfo = storage;
  callbacks.init = tap_init;
  callbacks.finalize = tap_finalize;
  callbacks.prepare = tap_prepare;
  callbacks.unprepare = tap_unprepare;
  callbacks.process = tap_process;
  AudioProcessingTap* tap = nullptr;
  // From success on, tap_finalize owns the storage and the engine reference; on failure both are
  // given back here.
  if (factory->create(callbacks, kAudioProcessingTapPostEffects, &tap) != 0 || tap == nullptr) {
    HNDSPRelease(engine);
    delete storage;
    return nullptr;
  }
  return tap;
}
