/*
 * Pulls audio from a source callback, runs it through the effects engine and returns it aligned
 * with the source, although the engine delays it by a constant latency. After a start or a
 * discontinuity the first latency frames of output are dropped; once the source ends, silence is
 * fed in to push the last real frames out. One render loop serves two layouts through small
 * adapters: planar frames pass through the stream's own planes, interleaved ones are processed in
 * the caller's memory. The C functions at the end check arguments and report counts and flags.
 */
#include "DSP/pcm_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace harmonova {
namespace {

constexpr uint32_t kMaxFramesLimit = 65536;
// Bounds the work of one render when the source delivers in small pieces. A render that reaches
// the bound still succeeds, with fewer frames. With maxFrames 1 and a latency of 2048, the first
// 2048 / 128 = 16 renders only prime and produce nothing.
constexpr int kMaxPasses = 128;

}  // namespace

// The stream's state. Render side only, one call at a time.
class PCMStream {
 public:
  // planes_ is declared ahead of the four pointers and so is initialised before they are computed
  // from it. For maxFrames 1024 the planes start at 0, 1024, 2048 and 3072. The engine is
  // borrowed, not owned, and must outlive the stream's renders.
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

  bool render(HNPCMSource source, void* context, uint32_t frames, uint32_t& produced, uint32_t& flags) noexcept {
    Planes planes{*this, source, context};
    return renderTo(planes, frames, produced, flags);
  }

  bool renderInterleaved(HNPCMInterleavedSource source, void* context, float* output, uint32_t frames,
                         uint32_t& produced, uint32_t& flags) noexcept {
    Interleaved interleaved{*this, source, context, output};
    return renderTo(interleaved, frames, produced, flags);
  }

  // Holds the result of the last planar render; interleaved renders do not write these planes.
  [[nodiscard]] const float* channel(uint32_t index) const noexcept {
    if (index >= channelCount_) return nullptr;
    return index == 0 ? output0_ : output1_;
  }

  [[nodiscard]] uint32_t maxFrames() const noexcept { return maxFrames_; }

 private:
  // Where a render's frames go: the stream's input planes, processed and then
  // copied to its output planes.
  struct Planes {
    PCMStream& stream;
    HNPCMSource source;
    void* context;

    // Priming output is dropped, so a pull may exceed what the caller asked for. For 512 frames
    // and a latency of 2048 this layout can prime in one pull of 2048, while the interleaved one,
    // limited to the caller's memory, needs four of 512.
    [[nodiscard]] uint32_t room(uint32_t) const noexcept { return stream.maxFrames_; }
    bool pull(uint32_t want, uint32_t, uint32_t& delivered, uint32_t& flags) noexcept {
      return source(context, want, stream.input0_, stream.channelCount_ == 2 ? stream.input1_ : nullptr,
                    &delivered, &flags) != 0;
    }
    void silence(uint32_t count, uint32_t) noexcept {
      std::memset(stream.input0_, 0, count * sizeof(float));
      std::memset(stream.input1_, 0, count * sizeof(float));
    }
    // Frames [offset, offset + count) of what was pulled; kept ones go out at
    // `produced`. The planes always hold the last pull from their start.
    void process(uint32_t, uint32_t offset, uint32_t count, bool keep, uint32_t produced) noexcept {
      float* in1 = stream.channelCount_ == 2 ? stream.input1_ + offset : nullptr;
      HNDSPProcess(stream.engine_, stream.input0_ + offset, in1, count, 1);
      if (!keep) return;
      std::memcpy(stream.output0_ + produced, stream.input0_ + offset, count * sizeof(float));
      if (in1 != nullptr) std::memcpy(stream.output1_ + produced, in1, count * sizeof(float));
    }
  };

  // Where an interleaved render's frames go: the caller's memory, each pull at
  // the output's end, processed in place.
  struct Interleaved {
    PCMStream& stream;
    HNPCMInterleavedSource source;
    void* context;
    float* output;

    [[nodiscard]] float* at(uint32_t frame) const noexcept {
      return output + static_cast<std::size_t>(frame) * stream.channelCount_;
    }
    [[nodiscard]] uint32_t room(uint32_t left) const noexcept { return left; }
    bool pull(uint32_t want, uint32_t produced, uint32_t& delivered, uint32_t& flags) noexcept {
      return source(context, want, at(produced), &delivered, &flags) != 0;
    }
    void silence(uint32_t count, uint32_t produced) noexcept {
      std::memset(at(produced), 0, static_cast<std::size_t>(count) * stream.channelCount_ * sizeof(float));
    }
    // The pull landed at output frame `landed`.
    void process(uint32_t landed, uint32_t offset, uint32_t count, bool keep, uint32_t produced) noexcept {
      float* frames = at(landed + offset);
      HNDSPProcess(stream.engine_, frames, stream.channelCount_ == 2 ? frames + 1 : nullptr, count,
                   stream.channelCount_);
      // Frames have to move when a discontinuity made priming end inside a pull: with 4096 frames
      // landed at 0 and a latency of 2048, the kept ones start at 2048 and go to 0. The two ranges
      // can overlap, hence memmove.
      if (keep && landed + offset != produced) {
        std::memmove(at(produced), frames, static_cast<std::size_t>(count) * stream.channelCount_ * sizeof(float));
      }
    }
  };

  template <class Frames>
  bool renderTo(Frames& io, uint32_t frames, uint32_t& produced, uint32_t& flags) noexcept;
  void restart() noexcept;
  template <class Frames>
  bool process(Frames& io, uint32_t frames, uint32_t landed, uint32_t limit, uint32_t& produced) noexcept;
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
  // Both counts start over with each run. Flushed silence is not counted as source, so
  // emittedFrames_ does not exceed sourceFrames_: 5000 frames delivered at a latency of 2048 give
  // 2952 emitted and 2048 still in the engine.
  uint64_t sourceFrames_ = 0;
  uint64_t emittedFrames_ = 0;
};

template <class Frames>
bool PCMStream::renderTo(Frames& io, uint32_t frames, uint32_t& produced, uint32_t& outFlags) noexcept {
  produced = 0;
  for (int pass = 0; pass < kMaxPasses && produced < frames; ++pass) {
    // While priming, a pull stops where priming ends, so dropped and kept frames normally do not
    // share one.
    const uint32_t want = std::min({primeRemaining_ != 0 ? primeRemaining_ : frames - produced, maxFrames_,
                                    io.room(frames - produced)});
    bool flush = ended_;
    uint32_t count = 0;
    const uint32_t landed = produced;  // where the pull or the flush puts its frames
    if (!ended_) {
      uint32_t delivered = 0;
      uint32_t sourceFlags = 0;
      if (!io.pull(want, produced, delivered, sourceFlags) || delivered > want) return false;
      // The restart comes before the delivered frames and the end flag are recorded, because it
      // clears both, and this pull already belongs to the new run.
      if ((sourceFlags & HNPCMSourceDiscontinuity) != 0) {
        restart();
        produced = 0;  // what this call produced belongs to the old run
      }
      sourceFrames_ += delivered;
      if ((sourceFlags & HNPCMSourceEnded) != 0) ended_ = true;
      // Nothing delivered and no end means that the source has no frames for now: the render stops
      // early but succeeds. If the end came with it, flushing starts in this same pass.
      if (delivered == 0) {
        if (!ended_) break;
        flush = true;
      }
      count = delivered;
    }
    if (flush) {
      // A source of 500 frames at a latency of 2048 ends with 1548 frames left to prime. Those are
      // flushed first, and a later pass flushes the 500 that bring the real audio out. After that
      // nothing is pending and the loop stops.
      const uint64_t pending = primeRemaining_ != 0 ? primeRemaining_ : sourceFrames_ - emittedFrames_;
      count = static_cast<uint32_t>(std::min<uint64_t>(pending, want));
      if (count == 0) break;
      io.silence(count, produced);
    }
    if (!process(io, count, landed, frames, produced)) return false;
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

// Runs `frames` input frames (pulled or flushed to output frame `landed`) through
// the engine: while priming the output is dropped, afterwards it is appended to
// the output (at most up to `limit`).
template <class Frames>
bool PCMStream::process(Frames& io, uint32_t frames, uint32_t landed, uint32_t limit,
                        uint32_t& produced) noexcept {
  uint32_t offset = 0;
  while (offset < frames) {
    const uint32_t remaining = frames - offset;
    const bool priming = primeRemaining_ != 0;
    const uint32_t piece = priming ? std::min(primeRemaining_, remaining) : remaining;
    // Keeps the copy within the frames the caller asked for.
    if (!priming && piece > limit - produced) return false;
    io.process(landed, offset, piece, !priming, produced);
    if (priming) {
      primeRemaining_ -= piece;
      // Called once per run, after the last dropped frame and before the first kept one is
      // processed.
      if (primeRemaining_ == 0) HNDSPBeginOutputTimeline(engine_);
    } else {
      produced += piece;
      emittedFrames_ += piece;
    }
    offset += piece;
  }
  return true;
}

// Called once per successful render, since it uses up the first-output mark. An ended stream has
// nothing left to flush, so later renders give no frames and report the finish again.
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
  // Allocated before the engine is asked for its lookahead, so running out of memory here leaves
  // the engine as it was.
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
  // The frame limit is what keeps a planar render inside the output planes. Success can still mean
  // zero frames, for instance while priming.
  if (stream == nullptr || source == nullptr || frames == 0 || frames > stream->core.maxFrames()) return 0;
  uint32_t produced = 0;
  uint32_t renderFlags = 0;
  if (!stream->core.render(source, context, frames, produced, renderFlags)) return 0;
  *framesProduced = produced;
  *flags = renderFlags;
  return 1;
}

// `output` needs room for `frames` times the channel count. It also serves as scratch memory, so
// whatever lies beyond the produced frames, or is there after a failure, is not valid audio.
extern "C" uint32_t HNPCMStreamRenderInterleaved(HNPCMStream* stream, HNPCMInterleavedSource source, void* context,
                                                 float* output, uint32_t frames, uint32_t* framesProduced,
                                                 uint32_t* flags) noexcept {
  if (framesProduced == nullptr || flags == nullptr) return 0;
  *framesProduced = 0;
  *flags = 0;
  if (stream == nullptr || source == nullptr || output == nullptr || frames == 0 ||
      frames > stream->core.maxFrames()) {
    return 0;
  }
  uint32_t produced = 0;
  uint32_t renderFlags = 0;
  if (!stream->core.renderInterleaved(source, context, output, frames, produced, renderFlags)) return 0;
  *framesProduced = produced;
  *flags = renderFlags;
  return 1;
}

extern "C" const float* HNPCMStreamChannel(const HNPCMStream* stream, uint32_t channel) noexcept {
  return stream == nullptr ? nullptr : stream->core.channel(channel);
}
