#include "DSP/pcm_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace harmonova {
namespace {

constexpr uint32_t kMaxFramesLimit = 65536;
constexpr int kMaxPasses = 128;

}  // namespace

// The stream's state. Render side only, one call at a time.
class PCMStream {
 public:
  PCMStream(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames, std::unique_ptr<float[]> planes,
            uint32_t latency) noexcept
      : engine_(engine),
        planes_(std::move(planes)),
        input0_(planes_.get()),
        input1_(planes_.get() + maxFrames),
        output0_(planes_.get() + 2 * static_cast<std::size_t>(maxFrames)),
        output1_(planes_.get() + 3 * static_cast<std::size_t>(maxFrames)),
        channelCount_(channels),
        maxFrames_(maxFrames),
        latency_(latency),
        primeRemaining_(latency) {}

  bool render(HNPCMSource source, void* context, uint32_t frames, uint32_t& produced, uint32_t& flags) noexcept;

  [[nodiscard]] const float* channel(uint32_t index) const noexcept {
    if (index >= channelCount_) return nullptr;
    return index == 0 ? output0_ : output1_;
  }

  [[nodiscard]] uint32_t maxFrames() const noexcept { return maxFrames_; }

 private:
  void restart() noexcept;
  bool process(uint32_t frames, uint32_t limit, uint32_t& produced) noexcept;
  [[nodiscard]] uint32_t flags(uint32_t produced) noexcept;

  HNDSPEngine* engine_;
  std::unique_ptr<float[]> planes_;
  float* input0_;
  float* input1_;
  float* output0_;
  float* output1_;
  uint32_t channelCount_;
  uint32_t maxFrames_;
  uint32_t latency_;
  uint32_t primeRemaining_;
  bool ended_ = false;
  bool firstOutputPending_ = true;
  uint64_t sourceFrames_ = 0;
  uint64_t emittedFrames_ = 0;
};

bool PCMStream::render(HNPCMSource source, void* context, uint32_t frames, uint32_t& produced,
                       uint32_t& outFlags) noexcept {
  produced = 0;
  for (int pass = 0; pass < kMaxPasses && produced < frames; ++pass) {
    const uint32_t want = std::min(primeRemaining_ != 0 ? primeRemaining_ : frames - produced, maxFrames_);
    bool flush = ended_;
    uint32_t count = 0;
    if (!ended_) {
      uint32_t delivered = 0;
      uint32_t sourceFlags = 0;
      if (source(context, want, input0_, channelCount_ == 2 ? input1_ : nullptr, &delivered, &sourceFlags) == 0 ||
          delivered > want) {
        return false;
      }
      if ((sourceFlags & HNPCMSourceDiscontinuity) != 0) {
        restart();
        produced = 0;  // what this call produced belongs to the old run
      }
      sourceFrames_ += delivered;
      if ((sourceFlags & HNPCMSourceEnded) != 0) ended_ = true;
      if (delivered == 0) {
        if (!ended_) break;
        flush = true;
      }
      count = delivered;
    }
    if (flush) {
      const uint64_t pending = primeRemaining_ != 0 ? primeRemaining_ : sourceFrames_ - emittedFrames_;
      count = static_cast<uint32_t>(std::min<uint64_t>(pending, want));
      if (count == 0) break;
      std::memset(input0_, 0, count * sizeof(float));
      std::memset(input1_, 0, count * sizeof(float));
    }
    if (!process(count, frames, produced)) return false;
  }
  outFlags = flags(produced);
  return true;
}

void PCMStream::restart() noexcept {
  HNDSPReset(engine_);
  emittedFrames_ = 0;
  primeRemaining_ = latency_;
  ended_ = false;
  firstOutputPending_ = true;
  sourceFrames_ = 0;
}

// Runs `frames` input frames through the engine: while priming the output is
// dropped, afterwards it is appended to the output planes (at most up to `limit`).
bool PCMStream::process(uint32_t frames, uint32_t limit, uint32_t& produced) noexcept {
  uint32_t offset = 0;
  while (offset < frames) {
    const uint32_t remaining = frames - offset;
    const bool priming = primeRemaining_ != 0;
    const uint32_t piece = priming ? std::min(primeRemaining_, remaining) : remaining;
    if (!priming && piece > limit - produced) return false;
    float* in1 = channelCount_ == 2 ? input1_ + offset : nullptr;
    HNDSPProcess(engine_, input0_ + offset, in1, piece, 1);
    if (priming) {
      primeRemaining_ -= piece;
      if (primeRemaining_ == 0) HNDSPBeginOutputTimeline(engine_);
    } else {
      std::memcpy(output0_ + produced, input0_ + offset, piece * sizeof(float));
      if (in1 != nullptr) std::memcpy(output1_ + produced, in1, piece * sizeof(float));
      produced += piece;
      emittedFrames_ += piece;
    }
    offset += piece;
  }
  return true;
}

uint32_t PCMStream::flags(uint32_t produced) noexcept {
  uint32_t result = 0;
  if (produced > 0 && firstOutputPending_) {
    result |= HNPCMRenderFirstOutput;
    firstOutputPending_ = false;
  }
  if (ended_ && (sourceFrames_ == 0 || (primeRemaining_ == 0 && emittedFrames_ == sourceFrames_))) {
    result |= HNPCMRenderFinished;
  }
  return result;
}

}  // namespace harmonova

struct HNPCMStream {
  harmonova::PCMStream core;
};

extern "C" HNPCMStream* HNPCMStreamCreate(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames) noexcept {
  if (engine == nullptr || (channels != 1 && channels != 2) || maxFrames < 1 ||
      maxFrames > harmonova::kMaxFramesLimit) {
    return nullptr;
  }
  std::unique_ptr<float[]> planes(new (std::nothrow) float[4 * static_cast<std::size_t>(maxFrames)]());
  if (!planes) return nullptr;
  // The stream exists only once the engine agreed to constant latency.
  const uint32_t latency = HNDSPUsePitchLookahead(engine);
  if (latency == 0) return nullptr;
  return new (std::nothrow) HNPCMStream{harmonova::PCMStream(engine, channels, maxFrames, std::move(planes), latency)};
}

extern "C" void HNPCMStreamDestroy(HNPCMStream* stream) noexcept { delete stream; }

extern "C" uint32_t HNPCMStreamRender(HNPCMStream* stream, HNPCMSource source, void* context, uint32_t frames,
                                      uint32_t* framesProduced, uint32_t* flags) noexcept {
  if (framesProduced == nullptr || flags == nullptr) return 0;
  *framesProduced = 0;
  *flags = 0;
  if (stream == nullptr || source == nullptr || frames == 0 || frames > stream->core.maxFrames()) return 0;
  uint32_t produced = 0;
  uint32_t renderFlags = 0;
  if (!stream->core.render(source, context, frames, produced, renderFlags)) return 0;
  *framesProduced = produced;
  *flags = renderFlags;
  return 1;
}

extern "C" const float* HNPCMStreamChannel(const HNPCMStream* stream, uint32_t channel) noexcept {
  return stream == nullptr ? nullptr : stream->core.channel(channel);
}
