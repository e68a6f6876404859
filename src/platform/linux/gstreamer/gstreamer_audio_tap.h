// GstAudioTap: the platform's audio processing tap on Linux, driven by our
// GStreamer filter element (gstreamer_tap_filter_element.h) from its streaming thread.
//
// The tap holds the callbacks the effects code created it with and a reference
// count. The element that plays it calls prepare(), process() and unprepare()
// (never two at a time); inside process() the tap's `process` callback pulls the
// track's audio with sourceAudio() from the span the element lends it for that
// cycle. Releasing the last reference unprepares the tap if needed and calls
// `finalize`, on the releasing thread.
//
// The stream format is always 32-bit float, interleaved, native byte order,
// 1 or 2 channels: the element's caps fix it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_processing_tap.h"

namespace harmonova {

// One cycle's source audio: interleaved frames the tap may pull, and the flags
// the next pull reports.
struct GstAudioTapSource {
  const float* frames = nullptr;
  std::int64_t frameCount = 0;
  // The first pull reports start of stream, then this is cleared.
  bool startOfStream = false;
  // The element is draining at the end of the stream: a pull that finds
  // nothing left reports end of stream.
  bool ending = false;
};

class GstAudioTap final : public AudioProcessingTap {
 public:
  // Calls `init` inline. Null when the callbacks are incomplete or allocation fails.
  [[nodiscard]] static GstAudioTap* create(const AudioProcessingTapCallbacks& callbacks) noexcept;

  [[nodiscard]] void* storage() const noexcept override { return storage_; }
  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept override;
  void retain() noexcept override;
  void release() noexcept override;

  // Streaming side, never concurrently with each other. prepare() unprepares
  // first when the tap was prepared.
  void prepare(std::int64_t maxFrames, std::uint32_t channels, double sampleRate) noexcept;
  void unprepare() noexcept;
  [[nodiscard]] bool prepared() const noexcept { return prepared_; }

  // Streaming thread. One render cycle asked for `frames` frames (1...maxFrames)
  // pulling from `source`. `output` is the memory for the cycle's frames
  // (`frames` frames); the result points at where they are (the output memory
  // or the tap's own), with `*producedOut` frames. No lock, no wait, no
  // allocation.
  const float* process(std::int64_t frames, GstAudioTapSource& source, float* output,
                       std::int64_t* producedOut) noexcept;

 private:
  explicit GstAudioTap(const AudioProcessingTapCallbacks& callbacks) noexcept : callbacks_(callbacks) {}
  ~GstAudioTap() override = default;

  const AudioProcessingTapCallbacks callbacks_;
  void* storage_ = nullptr;
  std::atomic<int> references_{1};
  bool prepared_ = false;
  std::uint32_t channels_ = 0;
  std::int64_t maxFrames_ = 0;
  GstAudioTapSource* source_ = nullptr;  // set only during process()
};

// GstAudioTapFactory: makes GstAudioTaps for the effects code. Stateless; any thread.
class GstAudioTapFactory final : public AudioProcessingTapFactory {
 public:
  std::int32_t create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                      AudioProcessingTap** tapOut) noexcept override;
};

}  // namespace harmonova
