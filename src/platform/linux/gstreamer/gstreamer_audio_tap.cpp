/*
 * Runs a client's tap callbacks around audio lent by the caller. process() wraps the output memory
 * in a buffer list and publishes the source span in source_, the client's callback pulls from that
 * span through sourceAudio(), and process() then checks what the callback left behind. prepare()
 * must come before process(), since it sets the channel count and frame limit both use. The last
 * release() closes a preparation still open and then finalizes.
 */
#include "platform/linux/gstreamer/gstreamer_audio_tap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace harmonova {
namespace {

// Pull results other than success.
constexpr std::int32_t kBadArguments = -50;
// Given for a pull outside the process callback, when no span is lent.
constexpr std::int32_t kNotInProcess = -51;

constexpr std::uint32_t kBytesPerSample = sizeof(float);

}  // namespace

GstAudioTap* GstAudioTap::create(const AudioProcessingTapCallbacks& callbacks) noexcept {
  // Later calls use the callbacks without a null check, so all five are required here.
  if (callbacks.init == nullptr || callbacks.finalize == nullptr || callbacks.prepare == nullptr ||
      callbacks.unprepare == nullptr || callbacks.process == nullptr) {
    return nullptr;
  }
  auto* tap = new (std::nothrow) GstAudioTap(callbacks);
  if (tap == nullptr) return nullptr;
  callbacks.init(tap, callbacks.clientInfo, &tap->storage_);
  return tap;
}

// Relaxed order is enough: the caller already holds a reference, so the count cannot reach zero
// meanwhile.
void GstAudioTap::retain() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }

void GstAudioTap::release() noexcept {
  // fetch_sub returns the old value, so 1 means this was the last reference. The acquire and
  // release order lets the last holder see the other holders' writes before it tears the tap down.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (prepared_) unprepare();
  callbacks_.finalize(this);
  delete this;
}

void GstAudioTap::prepare(std::int64_t maxFrames, std::uint32_t channels, double sampleRate) noexcept {
  if (prepared_) unprepare();
  AudioStreamFormat format;
  format.sampleRate = sampleRate;
  format.formatId = AudioStreamFormat::kLinearPcm;
  format.formatFlags = AudioStreamFormat::kFlagFloat | AudioStreamFormat::kFlagPacked;
  // Interleaved stereo gives 2 * 4 = 8 bytes per frame.
  format.bytesPerFrame = channels * kBytesPerSample;
  format.bytesPerPacket = format.bytesPerFrame;
  format.framesPerPacket = 1;
  format.channelsPerFrame = channels;
  format.bitsPerChannel = 8 * kBytesPerSample;
  channels_ = channels;
  maxFrames_ = maxFrames;
  prepared_ = true;
  // The format is a local, so the client must copy what it wants to keep.
  callbacks_.prepare(this, maxFrames, &format);
}

void GstAudioTap::unprepare() noexcept {
  if (!prepared_) return;
  // Cleared before the callback, so a nested unprepare() returns at once.
  prepared_ = false;
  callbacks_.unprepare(this);
}

const float* GstAudioTap::process(std::int64_t frames, GstAudioTapSource& source, float* output,
                                  std::int64_t* producedOut) noexcept {
  *producedOut = 0;
  if (!prepared_ || frames <= 0 || frames > maxFrames_) return output;
  const auto bytes = static_cast<std::uint32_t>(frames * channels_ * kBytesPerSample);
  // The client may point the list at its own memory, so the result is read back from the list and
  // not assumed to be in output.
  AudioBuffer buffer{channels_, bytes, output};
  AudioBufferList list{1, &buffer};
  const std::uint32_t flags = (source.startOfStream ? kAudioProcessingTapStartOfStream : 0u) |
                              (source.ending ? kAudioProcessingTapEndOfStream : 0u);
  std::int64_t produced = 0;
  std::uint32_t flagsOut = 0;
  source_ = &source;
  callbacks_.process(this, frames, flags, &list, &produced, &flagsOut);
  // From here a pull gets kNotInProcess instead of reading a span that is no longer lent.
  source_ = nullptr;
  // A cycle that leaves no usable audio behind counts as silence of 0 frames.
  if (produced <= 0 || produced > frames || list.bufferCount != 1 || list.buffers == nullptr ||
      list.buffers[0].data == nullptr ||
      list.buffers[0].byteSize < static_cast<std::uint64_t>(produced) * channels_ * kBytesPerSample) {
    return output;
  }
  *producedOut = produced;
  return static_cast<const float*>(list.buffers[0].data);
}

std::int32_t GstAudioTap::sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                                      std::int64_t* framesOut) noexcept {
  if (flagsOut == nullptr || framesOut == nullptr) return kBadArguments;
  *flagsOut = 0;
  *framesOut = 0;
  if (source_ == nullptr) return kNotInProcess;
  if (frames < 0 || buffers == nullptr || buffers->bufferCount != 1 || buffers->buffers == nullptr) {
    return kBadArguments;
  }
  GstAudioTapSource& source = *source_;
  // A pull may come up short: 512 frames asked with 300 left gives 300 and still returns 0.
  const std::int64_t n = std::min(frames, source.frameCount);
  const std::size_t bytes = static_cast<std::size_t>(n) * channels_ * kBytesPerSample;
  AudioBuffer& buffer = buffers->buffers[0];
  if (buffer.data == nullptr) {
    // The tap reads our memory in place; it is valid until process() returns.
    buffer.data = const_cast<float*>(source.frames);
  } else if (buffer.byteSize < bytes) {
    // Refused before the span or its flags change, so the same frames can be pulled again with a
    // larger buffer.
    return kBadArguments;
  } else if (bytes != 0 && buffer.data != source.frames) {
    // A pass-through tap copies into the output, which may overlap the source.
    std::memmove(buffer.data, source.frames, bytes);
  }
  buffer.byteSize = static_cast<std::uint32_t>(bytes);
  buffer.channelCount = channels_;
  // The next pull continues where this one ended; 300 stereo frames move the pointer by 600
  // floats.
  source.frames += n * channels_;
  source.frameCount -= n;
  std::uint32_t flags = 0;
  if (source.startOfStream) flags |= kAudioProcessingTapStartOfStream;
  // Any pull that gets this far uses up the flag, even one for 0 frames.
  source.startOfStream = false;
  // Tested after the subtraction, so the pull that takes the last frames already reports the end.
  if (source.ending && source.frameCount == 0) flags |= kAudioProcessingTapEndOfStream;
  *flagsOut = flags;
  *framesOut = n;
  return 0;
}

std::int32_t GstAudioTapFactory::create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t,
                                        AudioProcessingTap** tapOut) noexcept {
  // Checked before creation, so no tap is made that nobody could release.
  if (tapOut == nullptr) return kBadArguments;
  GstAudioTap* tap = GstAudioTap::create(callbacks);
  if (tap == nullptr) return kBadArguments;
  *tapOut = tap;
  // The caller now owns the tap's first reference and gives it back with release().
  return 0;
}

}  // namespace harmonova
