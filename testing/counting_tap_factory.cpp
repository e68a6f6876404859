/*
 * Creates any number of taps and plays the host for each, addressed by index. Each tap keeps its
 * own callbacks, reference count and state, generates a sine tone when its callback pulls source
 * audio, and runs the finalize callback when the last reference goes. The factory owns the tap
 * objects until its own end, so a finalised tap can still be queried; its destructor reports those
 * that were never finalised. A tap must be prepared before it is processed.
 */
#include "testing/counting_tap_factory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>

namespace harmonova::testing {

class CountingTapFactory::Tap final : public AudioProcessingTap {
 public:
  Tap(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags)
      : callbacks_(callbacks), creationFlags_(creationFlags) {}
  ~Tap() override = default;

  [[nodiscard]] void* storage() const noexcept override { return storage_; }

  std::int32_t sourceAudio(std::int64_t frames, AudioBufferList* buffers, std::uint32_t* flagsOut,
                           std::int64_t* framesOut) noexcept override {
    if (!inProcess_) ADD_FAILURE() << "source audio pulled outside process";
    // The list must hold one buffer per channel of the prepared format, and a request above
    // kMaxFrames would overrun the tone planes. A rejected pull leaves the position and the start
    // flag as they were.
    if (buffers == nullptr || flagsOut == nullptr || framesOut == nullptr || frames < 0 || frames > kMaxFrames ||
        buffers->bufferCount != format_.channelsPerFrame) {
      return -50;
    }
    for (std::uint32_t b = 0; b < buffers->bufferCount; ++b) {
      float* tone = source_[b].data();
      for (std::int64_t f = 0; f < frames; ++f) {
        // A sine with a period of 100 frames and a peak of 0.5: frame 25 gives 0.5 and frame 75
        // gives -0.5. The remainder keeps the argument small, so precision does not fade as the
        // position grows.
        tone[f] = 0.5f *
                  static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>((position_ + f) % 100) / 100));
      }
      AudioBuffer& buffer = buffers->buffers[b];
      // A null pointer receives the tap's own tone plane, which the next pull overwrites.
      // Otherwise the samples are copied, so the caller's buffer must have room for `frames`
      // floats; its `byteSize` is not consulted.
      if (buffer.data == nullptr) {
        buffer.data = tone;
      } else {
        std::copy_n(tone, frames, static_cast<float*>(buffer.data));
      }
      buffer.channelCount = 1;
      buffer.byteSize = static_cast<std::uint32_t>(frames * sizeof(float));
    }
    // Carries the tone on without a jump from one pull to the next. Neither `prepare` nor
    // `unprepare` resets it; only the start flag is armed again.
    position_ += static_cast<std::uint64_t>(frames);
    *flagsOut = std::exchange(startPending_, false) ? kAudioProcessingTapStartOfStream : 0;
    *framesOut = frames;
    return 0;
  }

  // A retain after finalisation still raises the count, but the test has already been failed.
  void retain() noexcept override {
    if (finalized_) ADD_FAILURE() << "retain of a finalised tap";
    references_.fetch_add(1);
  }

  void release() noexcept override {
    const int before = references_.fetch_sub(1);
    if (before <= 0) {
      ADD_FAILURE() << "tap released more often than retained";
      return;
    }
    if (before == 1) {
      // The tap's owner may drop the last reference while still prepared, so the unprepare
      // callback runs first and finalize sees a tap at rest.
      if (prepared_) unprepare();
      callbacks_.finalize(this);
      // Only marks the end; the object itself is freed with the factory, which keeps references()
      // and finalized() usable.
      finalized_ = true;
    }
  }

  // Kept out of the constructor so that the factory already owns the tap when the callback
  // receives its pointer.
  void init() { callbacks_.init(this, callbacks_.clientInfo, &storage_); }

  void prepare(double sampleRate, std::uint32_t channels) {
    format_ = AudioStreamFormat{.sampleRate = sampleRate,
                                .formatId = AudioStreamFormat::kLinearPcm,
                                .formatFlags = AudioStreamFormat::kFlagFloat | AudioStreamFormat::kFlagPacked |
                                               AudioStreamFormat::kFlagNonInterleaved,
                                .bytesPerPacket = sizeof(float),
                                .framesPerPacket = 1,
                                .bytesPerFrame = sizeof(float),
                                .channelsPerFrame = channels,
                                .bitsPerChannel = 32};
    // Sized for the largest cycle up front, so processing and pulling work in fixed memory.
    for (auto& plane : source_) plane.assign(kMaxFrames, 0.0f);
    for (auto& plane : caller_) plane.assign(kMaxFrames, 0.0f);
    prepared_ = true;
    startPending_ = true;
    // The callback gets a pointer to the member format, which stays valid for the tap's life and
    // changes with the next prepare.
    callbacks_.prepare(this, kMaxFrames, &format_);
  }

  void unprepare() {
    // Cleared so that `release` does not unprepare the tap a second time.
    prepared_ = false;
    callbacks_.unprepare(this);
  }

  std::int64_t process(std::int64_t frames) {
    if (!prepared_) {
      ADD_FAILURE() << "process of an unprepared tap";
      return 0;
    }
    // Capped at two because `caller_` has two planes. A format with six channels is therefore
    // processed with two buffers, and a pull that passes on that same list is refused for its
    // buffer count.
    const std::uint32_t channels = std::min<std::uint32_t>(format_.channelsPerFrame, 2);
    std::array<AudioBuffer, 2> buffers{};
    for (std::uint32_t c = 0; c < channels; ++c) {
      buffers[c] = AudioBuffer{1, static_cast<std::uint32_t>(frames * sizeof(float)), caller_[c].data()};
    }
    // The list and its buffer entries live only for this call, so the tap must not keep pointers
    // to them. The samples written stay in `caller_` until the next cycle or prepare.
    AudioBufferList list{channels, buffers.data()};
    std::int64_t produced = 0;
    std::uint32_t flags = 0;
    // `sourceAudio` fails the test for a pull made while this is false.
    inProcess_ = true;
    callbacks_.process(this, frames, 0, &list, &produced, &flags);
    inProcess_ = false;
    if (produced > frames) ADD_FAILURE() << "the tap produced more frames than asked";
    return produced;
  }

  [[nodiscard]] int references() const noexcept { return references_.load(); }
  [[nodiscard]] bool finalized() const noexcept { return finalized_; }
  [[nodiscard]] std::uint32_t creationFlags() const noexcept { return creationFlags_; }
  [[nodiscard]] std::uint32_t callbacksVersion() const noexcept { return callbacks_.version; }

 private:
  AudioProcessingTapCallbacks callbacks_;
  std::uint32_t creationFlags_;
  void* storage_ = nullptr;
  // Starts at one for the reference that `create` hands to its caller, so a single release
  // finalises the tap.
  std::atomic<int> references_{1};
  bool finalized_ = false;
  bool prepared_ = false;
  bool inProcess_ = false;
  bool startPending_ = true;
  std::uint64_t position_ = 0;
  AudioStreamFormat format_{};
  std::array<std::vector<float>, 2> source_;
  std::array<std::vector<float>, 2> caller_;
};

CountingTapFactory::CountingTapFactory() = default;

CountingTapFactory::~CountingTapFactory() {
  // Reports by index, so a test with several taps shows which one leaked. The finalize callback is
  // not run here.
  for (std::size_t i = 0; i < taps_.size(); ++i) {
    if (!taps_[i]->finalized()) ADD_FAILURE() << "tap " << i << " was never finalised";
  }
}

std::int32_t CountingTapFactory::create(const AudioProcessingTapCallbacks& callbacks, std::uint32_t creationFlags,
                                        AudioProcessingTap** tapOut) noexcept {
  // Counts every call from 0, including those that fail, whereas tap indexes count only created
  // taps. If call 0 is set to fail, the tap made by call 1 has index 0.
  const std::size_t call = createCalls_++;
  if (tapOut == nullptr || callbacks.init == nullptr || callbacks.finalize == nullptr || callbacks.prepare == nullptr ||
      callbacks.unprepare == nullptr || callbacks.process == nullptr) {
    ADD_FAILURE() << "incomplete tap callbacks";
    return -1;
  }
  for (const auto& [failing, status] : failures_) {
    // Returns before a tap exists, so `init` is not called and `tapOut` is left untouched. With
    // two entries for the same call, the first one added wins.
    if (failing == call) return status;
  }
  // Holding taps by pointer keeps their addresses stable when the vector grows, which callers
  // depend on.
  taps_.push_back(std::make_unique<Tap>(callbacks, creationFlags));
  taps_.back()->init();
  *tapOut = taps_.back().get();
  return 0;
}

// `call` is the zero-based number of the create() call, not a tap index; entries are kept, and
// calls that are not listed succeed.
void CountingTapFactory::failCreate(std::size_t call, std::int32_t status) { failures_.emplace_back(call, status); }

// These lookups throw for an index without a tap, and they also answer for finalised ones, whose
// reference count then reads 0.
AudioProcessingTap* CountingTapFactory::tap(std::size_t index) const { return taps_.at(index).get(); }
int CountingTapFactory::references(std::size_t index) const { return taps_.at(index)->references(); }
bool CountingTapFactory::finalized(std::size_t index) const { return taps_.at(index)->finalized(); }
std::uint32_t CountingTapFactory::creationFlags(std::size_t index) const { return taps_.at(index)->creationFlags(); }
std::uint32_t CountingTapFactory::callbacksVersion(std::size_t index) const {
  return taps_.at(index)->callbacksVersion();
}

// Guards the host's calls: a finalised tap fails the test and gives null, and the callers then
// skip the callback. `call` only names the operation in the message.
CountingTapFactory::Tap* CountingTapFactory::live(std::size_t index, const char* call) const {
  Tap* tap = taps_.at(index).get();
  if (tap->finalized()) {
    ADD_FAILURE() << call << " of finalised tap " << index;
    return nullptr;
  }
  return tap;
}

void CountingTapFactory::prepare(std::size_t index, double sampleRate, std::uint32_t channels) {
  if (Tap* tap = live(index, "prepare")) tap->prepare(sampleRate, channels);
}

void CountingTapFactory::unprepare(std::size_t index) {
  if (Tap* tap = live(index, "unprepare")) tap->unprepare();
}

std::int64_t CountingTapFactory::process(std::size_t index, std::int64_t frames) {
  Tap* tap = live(index, "process");
  // A negative request becomes 0 and a large one kMaxFrames, which matches the size of the planes.
  // A finalised tap yields 0 frames.
  return tap != nullptr ? tap->process(std::clamp<std::int64_t>(frames, 0, kMaxFrames)) : 0;
}

}  // namespace harmonova::testing
