// The effects engine behind the HNDSP functions. Each C function is a null
// check and a one-line forward to harmonova::DSPEngine.
//
// Thread split: `requested_` and the sequence word are written by the main thread
// only (configure) and read by the render thread (readSettings); every published
// word is written by the render thread only, by atomic exchange, and read by
// anyone. Everything else is private to the render thread.
#include "DSP/DSPCore.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>

#include "DSP/PitchCore.h"

namespace harmonova {
namespace {

constexpr std::uint32_t kBands = 5;
constexpr std::uint32_t kCombs = 4;
constexpr std::uint32_t kAllpasses = 2;
constexpr std::uint32_t kWindows = HNDSPEnergyWindowCount;
// Loudness blocks last 0.4 s, so the ring covers the last 600 s of blocks that passed the level
// gate; after that the oldest is overwritten.
constexpr std::uint32_t kBlockRingSize = 1500;
// A band is built only below 0.49 of the sample rate (applySettings()). At 22050 Hz that limit is
// 10804.5 Hz, so the 14000 Hz band is out of reach.
constexpr double kBandHz[kBands] = {60, 230, 910, 3600, 14000};
constexpr double kCombTime[kCombs] = {0.0297, 0.0371, 0.0411, 0.0437};
constexpr double kAllpassTime[kAllpasses] = {0.005, 0.0017};
// Channel 1 gets slightly longer lines than channel 0, so the two reverb tails differ: at 48 kHz
// the first comb is 1426 frames on channel 0 and 1441 on channel 1.
constexpr double kCombSpread[2] = {1.0, 1.011};
constexpr double kAllpassSpread[2] = {1.0, 1.017};
constexpr double kLimiterCeiling = 0.7079457843841379;  // -3 dBFS
// Last bound on a sample behind the limiter, whose gain already keeps it to about 0.708.
constexpr double kClip = 0.98;
constexpr double kDelayLimit = 16.0;   // what a delay line may hold
constexpr double kMeasureLimit = 1e6;  // what the normaliser measures
constexpr double kSilentDb = -120.0;
// Just below the largest finite float, so the cast in narrowCapped() gives a finite value.
constexpr double kFloatCap = 3.402823466e38;  // largest value narrowed to float
constexpr double kActive = 1e-6;              // an effect amount or mix counts above this
constexpr double kPi = std::numbers::pi;

// The filters and delay lines feed their output back, so one NaN would spoil every later sample;
// values are therefore zeroed where they arise.
double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// One second-order section, divided through by a0, which is why a0 is not stored. A default one
// outputs silence because b0 is 0; kIdentity passes its input unchanged.
struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
constexpr Biquad kIdentity{1, 0, 0, 0, 0};

// Both channels' values of one filter, one per lane. The lanes are computed
// with the same IEEE operations as scalars, so results do not change.
using Pair = double __attribute__((vector_size(16)));

struct BiquadState {
  Pair z1 = {}, z2 = {};
};

// A value moving linearly by `step` per frame. The frames left are counted once for all ramps and
// the equaliser, in rampRemaining_.
struct Ramp {
  double current = 0, target = 0, step = 0;
};

// v - v is 0 exactly for finite v and NaN otherwise.
Pair finiteOrZero(Pair v) { return v - v == Pair{} ? v : Pair{}; }

// Transposed direct form II, both channels at once; a non-finite result or
// state becomes 0 at once.
Pair filter(const Biquad& k, BiquadState& s, Pair v) {
  // The order matters: y needs the old z1, and the new z1 needs the old z2, so each state is
  // overwritten only after its last use.
  const Pair y = finiteOrZero(k.b0 * v + s.z1);
  s.z1 = finiteOrZero(k.b1 * v - k.a1 * y + s.z2);
  s.z2 = finiteOrZero(k.b2 * v - k.a2 * y);
  return y;
}

// RBJ audio-EQ cookbook: shelves with slope 1 for the outer bands, peaks with
// Q 1 between them.
Biquad designBand(std::uint32_t band, double gainDb, double fs) {
  // A is the square root of the linear gain, which numerator and denominator share between them.
  // For +12 dB A is about 1.995, and a peak reaches A * A, about 3.98, at its centre.
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = 2.0 * kPi * kBandHz[band] / fs;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  double b0, b1, b2, a0, a1, a2;
  if (band == 0 || band == kBands - 1) {
    // With slope 1 alpha does not depend on the gain and is sin(w0) * sqrt(2) / 2.
    const double alpha = sw * 0.7071067811865476;
    const double k = 2.0 * std::sqrt(A) * alpha;
    // The high shelf is the low shelf with the cosine terms and the whole of b1 and a1 negated, so
    // one set of formulas serves both.
    const double sign = band == 0 ? 1.0 : -1.0;  // low shelf: +, high shelf: -
    b0 = A * ((A + 1) - sign * (A - 1) * cw + k);
    b1 = sign * 2.0 * A * ((A - 1) - sign * (A + 1) * cw);
    b2 = A * ((A + 1) - sign * (A - 1) * cw - k);
    a0 = (A + 1) + sign * (A - 1) * cw + k;
    a1 = -sign * 2.0 * ((A - 1) + sign * (A + 1) * cw);
    a2 = (A + 1) + sign * (A - 1) * cw - k;
  } else {
    const double alpha = sw / 2.0;
    b0 = 1 + alpha * A;
    b1 = -2 * cw;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * cw;
    a2 = 1 - alpha / A;
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

std::uint64_t nextGeneration(std::uint64_t g) {
  // Wraps to 1 because 0 is the stamp of a zero-filled slot; a line at generation 0 would take
  // slots that were never written for its own.
  return g == std::numeric_limits<std::uint64_t>::max() ? 1 : g + 1;
}

float narrowCapped(double v) { return static_cast<float>(std::min(v, kFloatCap)); }

template <typename T>
void publish(std::atomic<T>& word, T value) {
  word.exchange(value);
}

// A relaxed load gives one whole word but no order between words, so several peeks in a row may
// see values from different blocks.
template <typename T>
T peek(const std::atomic<T>& word) {
  return word.load(std::memory_order_relaxed);
}

// A delay line cleared in O(1): a slot holds its sample only while its stamp
// equals the line's generation, so advancing the generation empties it. Sample
// and stamp share a slot so each line is one memory stream.
class DelayLine {
 public:
  DelayLine() = default;
  // The line owns its slots, and a copy would free them twice.
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;
  ~DelayLine() { release(); }

  // Zero-filled slots of `length`; on failure the line stays empty.
  bool allocate(std::uint32_t length) noexcept {
    // Releasing first lets a line be allocated again for another rate without a leak, and leaves
    // length 0 if the new allocation fails.
    release();
    // The trailing () zeroes every stamp. Since the generation starts at 1, no slot counts as
    // written and a new line reads as silence.
    slots_ = new (std::nothrow) Slot[length]();
    if (!slots_) return false;
    length_ = length;
    generation_ = 1;
    return true;
  }

  void release() noexcept {
    delete[] slots_;
    slots_ = nullptr;
    generation_ = 0;
    length_ = 0;
    position_ = 0;
    state = 0;
  }

  // Touches no slot, so it costs the same for any length and may also be called on a line that has
  // none, such as channel 1 of a mono engine.
  void clear() noexcept {
    position_ = 0;
    state = 0;
    generation_ = nextGeneration(generation_);
  }

  // The sample written `length` frames ago (0 for an empty slot).
  double read() const noexcept {
    // position_ is the slot written next and therefore the oldest one. Within a frame read() has
    // to come before write(), which replaces this slot and moves on. The line must be allocated.
    const Slot& slot = slots_[position_];
    return slot.stamp == generation_ ? slot.sample : 0.0;
  }

  // Stores `v` (0 when not finite, clamped to +-16) and advances.
  void write(double v) noexcept {
    Slot& slot = slots_[position_];
    // The clamp bounds what a feedback loop can build up in the line.
    slot.sample = static_cast<float>(std::clamp(finiteOrZero(v), -kDelayLimit, kDelayLimit));
    slot.stamp = generation_;
    if (++position_ == length_) position_ = 0;
  }

  double state = 0;  // the comb's low-pass memory

 private:
  struct Slot {
    float sample;
    std::uint64_t stamp;
  };
  Slot* slots_ = nullptr;
  std::uint64_t generation_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t position_ = 0;
};

// The render thread's plain copy of requested_. The initial revision 0 matches no requested one:
// those start at 1, and configure() rejects 0.
struct SettingsSnapshot {
  std::uint32_t enabled = 0;
  std::uint32_t normalization = 0;
  float gains[kBands] = {};
  float preampDb = 0;
  float reverb = 0;
  float echo = 0;
  float pitch = 0;
  std::uint32_t revision = 0;
};

// Written by configure() only, each field by atomic exchange between two
// increments of the sequence word.
struct RequestedSettings {
  std::atomic<std::uint32_t> enabled{0};
  std::atomic<float> gains[kBands] = {};
  std::atomic<float> preampDb{0};
  std::atomic<float> reverb{0};
  std::atomic<float> echo{0};
  std::atomic<std::uint32_t> normalization{0};
  std::atomic<float> pitch{1.0f};
  std::atomic<std::uint32_t> revision{1};
};

// The words the render thread publishes.
struct Published {
  std::atomic<std::uint32_t> prepared{0};
  std::atomic<std::uint32_t> unavailableReason{0};
  std::atomic<std::uint32_t> sampleRate{0};
  std::atomic<std::uint32_t> channels{0};
  std::atomic<std::uint32_t> activeBandMask{0};
  std::atomic<std::uint32_t> appliedRevision{0};
  std::atomic<float> inputRMS{0};
  std::atomic<float> outputRMS{0};
  std::atomic<float> headroomDb{0};
  std::atomic<std::uint32_t> normalizationMeasured{0};
  std::atomic<std::uint32_t> normalizationFrames{0};
  std::atomic<float> loudnessDb{static_cast<float>(kSilentDb)};
  std::atomic<float> normalizationGainDb{0};
  std::atomic<float> normalizationTargetDb{0};
  std::atomic<float> peakDb{static_cast<float>(kSilentDb)};
  std::atomic<float> limiterReductionDb{0};
  std::atomic<std::uint32_t> energyWindowFrames{0};
  std::atomic<float> windowInputEnergy[kWindows] = {};
  std::atomic<float> windowOutputEnergy[kWindows] = {};
  std::atomic<std::uint32_t> windowFrames[kWindows] = {};
  std::atomic<std::uint32_t> windowCrossings[kWindows] = {};
  std::atomic<std::uint64_t> processedFrames{0};
  std::atomic<std::uint64_t> pitchProcessedFrames{0};
  std::atomic<std::uint32_t> pitchReady{0};
  std::atomic<std::uint32_t> pitchLatencyFrames{0};
};

// The RMS sums of one block, added to the timeline's only when it is published.
struct BlockSums {
  double input = 0;
  double output = 0;
  std::uint64_t count = 0;
};

}  // namespace

// One engine. Main thread: configure(), readMetrics(), readWindow(). Render side
// (one thread at a time): everything else. No member takes a lock or waits.
class DSPEngine {
 public:
  // Takes over the shifter; the destructor passes it to HNPitchDestroy().
  explicit DSPEngine(HNPitchShifter* shifter) noexcept : shifter_(shifter) {}
  DSPEngine(const DSPEngine&) = delete;
  DSPEngine& operator=(const DSPEngine&) = delete;
  ~DSPEngine() {
    freeDelays();
    HNPitchDestroy(shifter_);
  }

  void retain() noexcept { refCount_.fetch_add(1); }
  // True when this call dropped the last reference.
  bool release() noexcept { return refCount_.fetch_sub(1) == 1; }

  bool configure(std::uint32_t enabled, const float* gains, std::size_t gainCount, float preampDb,
                 float reverb, float echo, std::uint32_t normalization, float pitch,
                 std::uint32_t revision) noexcept;
  bool prepare(std::uint32_t channels, std::uint32_t maxFrames, double sampleRate) noexcept;
  void unavailable(std::uint32_t reason) noexcept;
  void unprepare() noexcept;
  void reset() noexcept;
  std::uint32_t usePitchLookahead() noexcept;
  void beginOutputTimeline() noexcept;
  void process(float* channel0, float* channel1, std::uint32_t frames,
               std::uint32_t stride) noexcept;
  HNDSPMetrics readMetrics() const noexcept;
  HNDSPEnergyWindow readWindow(std::uint32_t index) const noexcept;

 private:
  bool readSettings(SettingsSnapshot& out) const noexcept;
  void applySettings(bool immediate, const SettingsSnapshot& next) noexcept;
  bool allocateDelays() noexcept;
  void freeDelays() noexcept;
  void clearEcho() noexcept;
  void clearReverb() noexcept;
  void designLoudnessFilters() noexcept;
  void loudnessReset() noexcept;
  void resetEnergy() noexcept;
  void updateReverbGains() noexcept;
  void stepRamps() noexcept;
  template <std::uint32_t Channels>
  void runFrames(float* channel0, float* channel1, std::uint32_t frames, std::uint32_t stride,
                 BlockSums& sums) noexcept;
  template <std::uint32_t Channels>
  double normaliserGain(const double* s) noexcept;
  template <std::uint32_t Channels>
  void measureLoudness(const double* s) noexcept;
  void acceptLoudnessBlock() noexcept;
  double slew(double rateDbPerSecond, double up, double down) noexcept;
  template <std::uint32_t Channels>
  void runEffects(const double* s, double gain, double* o) noexcept;
  void publishBlock(std::uint32_t firstWindow, std::uint32_t frames,
                    const BlockSums& sums) noexcept;

  // Starts at 1, the reference of whoever created the engine.
  std::atomic<std::int32_t> refCount_{1};
  std::atomic<std::uint32_t> settingsSequence_{0};
  RequestedSettings requested_;
  Published published_;
  HNPitchShifter* shifter_;

  // Render thread only from here on.
  bool lookahead_ = false;
  // While false, process() still changes the audio but does not call publishBlock().
  bool timeline_ = false;
  SettingsSnapshot applied_;
  double sampleRateHz_ = 0;
  Biquad eqCurrent_[kBands] = {kIdentity, kIdentity, kIdentity, kIdentity, kIdentity};
  Biquad eqTarget_[kBands];
  Biquad eqStep_[kBands];
  BiquadState eqState_[kBands];
  Ramp preampGain_{1.0, 1.0, 0.0};
  Ramp wetMix_;
  Ramp reverbAmount_;
  Ramp echoAmount_;
  double reverbDryGain_ = 0;
  double reverbWetGain_ = 0;
  DelayLine echoLines_[2];
  DelayLine combLines_[2][kCombs];
  DelayLine allpassLines_[2][kAllpasses];
  double combFeedback_[2][kCombs] = {};
  Biquad kStage1_;
  Biquad kStage2_;
  BiquadState kState_[2];  // stage 1, stage 2
  double blockSum_ = 0;
  // Mean squares of accepted blocks, not decibels. Only the first blockCount_ entries are valid,
  // so resetting that count is enough to empty the ring.
  double blockRing_[kBlockRingSize] = {};
  double integratedLoudnessDb_ = kSilentDb;
  // normGainDb_ and normGain_ hold the same gain in decibels and as a factor. slew() moves both
  // together, so most frames need no pow().
  double normGainDb_ = 0;
  double normTargetDb_ = 0;
  double normGain_ = 1.0;
  double slowUp_ = 0, slowDown_ = 0, fastUp_ = 0, fastDown_ = 0;
  std::uint32_t blockFrames_ = 0;
  std::uint32_t blockCount_ = 0;
  std::uint32_t blockIndex_ = 0;
  std::uint32_t blockLength_ = 0;
  std::uint64_t normFrames_ = 0;
  double limiterGain_ = 1.0;
  double limiterRelease_ = 0;
  double peak_ = 0;
  // Lowest limiter gain since the last resetEnergy(), from which limiterReductionDb is derived.
  double minLimiterGain_ = 1.0;
  double windowInputEnergy_[kWindows] = {};
  double windowOutputEnergy_[kWindows] = {};
  std::uint32_t windowFrames_[kWindows] = {};
  std::uint32_t windowCrossings_[kWindows] = {};
  std::uint32_t windowLength_ = 0;
  // Set once channel 0's output went below -0.001; the next rise above 0.001 then counts as one
  // crossing.
  bool crossingArmed_ = false;
  std::uint64_t timelineFrames_ = 0;
  // timelineFrames_ split into window index and offset, kept in step with it so
  // no frame needs a division.
  std::uint64_t windowIndex_ = 0;
  std::uint32_t windowOffset_ = 0;
  double rmsInputSum_ = 0;
  double rmsOutputSum_ = 0;
  std::uint64_t rmsCount_ = 0;
  std::uint32_t maxFrames_ = 0;
  std::uint32_t channelCount_ = 0;
  std::uint32_t rampRemaining_ = 0;
};

// --- Settings exchange -------------------------------------------------------

bool DSPEngine::configure(std::uint32_t enabled, const float* gains, std::size_t gainCount,
                          float preampDb, float reverb, float echo, std::uint32_t normalization,
                          float pitch, std::uint32_t revision) noexcept {
  // Every bound is compared as a 32-bit float: 0.8 means 0.8f. -0 passes ">= 0".
  const auto within = [](float v, float low, float high) {
    return std::isfinite(v) && v >= low && v <= high;
  };
  // Everything is checked before the first write, so a rejected call leaves the requested settings
  // as they were.
  if (!gains || gainCount != kBands || enabled > 1 || normalization > 1 || revision == 0 ||
      !within(preampDb, -12.0f, 0.0f) || !within(reverb, 0.0f, 0.8f) || !within(echo, 0.0f, 0.8f) ||
      !within(pitch, 0.5f, 2.0f)) {
    return false;
  }
  for (std::size_t i = 0; i < kBands; ++i) {
    if (!within(gains[i], -12.0f, 12.0f)) return false;
  }
  settingsSequence_.fetch_add(1);  // odd: being written
  requested_.enabled.exchange(enabled);
  for (std::size_t i = 0; i < kBands; ++i) requested_.gains[i].exchange(gains[i]);
  requested_.preampDb.exchange(preampDb);
  requested_.reverb.exchange(reverb);
  requested_.echo.exchange(echo);
  requested_.normalization.exchange(normalization);
  requested_.revision.exchange(revision);
  requested_.pitch.exchange(pitch);
  settingsSequence_.fetch_add(1);  // even: stable
  return true;
}

// Sequence-word read. The field loads are acquire loads: reading any field
// written after the writer's first increment then makes that increment visible
// to the second sequence load, which therefore differs from the first. (The
// same effect as relaxed loads plus an acquire fence, in a form ThreadSanitizer
// understands.)
bool DSPEngine::readSettings(SettingsSnapshot& out) const noexcept {
  constexpr auto acquire = std::memory_order_acquire;
  // Three tries and then false, so the render thread does not wait for a writer. `out` is
  // untouched on failure: process() keeps its settings and asks again with the next block.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint32_t before = settingsSequence_.load(acquire);
    // An odd value means configure() is between its two increments and the fields may be mixed.
    if (before & 1u) continue;
    SettingsSnapshot s;
    s.enabled = requested_.enabled.load(acquire);
    for (std::uint32_t i = 0; i < kBands; ++i) s.gains[i] = requested_.gains[i].load(acquire);
    s.preampDb = requested_.preampDb.load(acquire);
    s.reverb = requested_.reverb.load(acquire);
    s.echo = requested_.echo.load(acquire);
    s.normalization = requested_.normalization.load(acquire);
    s.revision = requested_.revision.load(acquire);
    s.pitch = requested_.pitch.load(acquire);
    if (settingsSequence_.load(std::memory_order_relaxed) == before) {
      out = s;
      return true;
    }
  }
  return false;
}

void DSPEngine::applySettings(bool immediate, const SettingsSnapshot& next) noexcept {
  // Turns a snapshot into targets, then either jumps to them (`immediate`, from prepare()) or
  // ramps towards them (from process()). sampleRateHz_ must be set already.
  const double fs = sampleRateHz_;
  bool unsupported = false;
  std::uint32_t mask = 0;
  double maxBoost = 0.0;
  for (std::uint32_t i = 0; i < kBands; ++i) {
    const double gain = next.gains[i];
    // Starts from 0, so cuts do not count: gains of -6, 0 and +4 dB give 4, and cuts alone give 0.
    maxBoost = std::max(maxBoost, gain);
    if (kBandHz[i] < 0.49 * fs) {
      mask |= 1u << i;
      // A flat band takes the exact identity instead of a design whose numerator and denominator
      // agree only up to rounding.
      eqTarget_[i] = std::fabs(gain) < 1e-8 ? kIdentity : designBand(i, gain, fs);
    } else {
      eqTarget_[i] = kIdentity;
      // A band out of reach matters only when it is to change the sound. The wet mix then goes to
      // 0, so the effects are bypassed together instead of playing without that band.
      if (std::fabs(gain) > 1e-6) unsupported = true;
    }
  }
  // The largest boost is taken off in advance, so the most boosted band does not exceed the preamp
  // level by itself. A preamp of -3 dB with a +6 dB band gives -9 dB, a factor of about 0.355.
  preampGain_.target = std::pow(10.0, (static_cast<double>(next.preampDb) - maxBoost) / 20.0);
  wetMix_.target = next.enabled == 1 && !unsupported ? 1.0 : 0.0;

  // Switching on the effects or the normaliser starts a new measurement, so loudness from before
  // the switch does not steer the gain.
  if ((next.enabled == 1 && applied_.enabled == 0) ||
      (next.normalization == 1 && applied_.normalization == 0)) {
    loudnessReset();
  }
  const bool enabledChanged = next.enabled != applied_.enabled;
  // While an amount is at or below kActive, runEffects() leaves the lines alone and they keep old
  // audio. Clearing them here stops that from being heard when the effect comes back.
  if (enabledChanged || (next.echo > 0 && applied_.echo == 0)) clearEcho();
  if (enabledChanged || (next.reverb > 0 && applied_.reverb == 0)) clearReverb();
  reverbAmount_.target = next.reverb;
  echoAmount_.target = next.echo;

  publish(published_.activeBandMask, mask);
  publish(published_.unavailableReason,
          unsupported ? std::uint32_t{HNDSPReasonUnsupported} : std::uint32_t{HNDSPReasonNone});
  publish(published_.headroomDb, static_cast<float>(-maxBoost));

  // Replaced only after the comparisons above, which need the earlier settings to see what was
  // switched on.
  applied_ = next;
  HNPitchConfigure(shifter_, immediate ? 1 : 0, next.pitch);
  // Withdrawn until publishBlock() finds the shifter ready under the new ratio.
  publish(published_.pitchReady, 0u);
  // Energy, RMS and peak restart, so that they do not mix audio from before and after the change.
  resetEnergy();

  Ramp* ramps[] = {&preampGain_, &wetMix_, &reverbAmount_, &echoAmount_};
  if (immediate) {
    std::copy(std::begin(eqTarget_), std::end(eqTarget_), std::begin(eqCurrent_));
    for (Ramp* r : ramps) r->current = r->target;
    rampRemaining_ = 0;
  } else {
    // 25 ms: 1200 frames at 48 kHz and 200 at 8 kHz, the lowest rate prepare() accepts. The count
    // is also the divisor of every step and so must not be 0.
    rampRemaining_ = static_cast<std::uint32_t>(std::trunc(std::max(0.025 * fs, 64.0)));
    const double frames = rampRemaining_;
    for (std::uint32_t i = 0; i < kBands; ++i) {
      // Steps start from the current values, which may themselves be in the middle of a ramp, so a
      // second change soon after the first continues without a jump.
      const Biquad& from = eqCurrent_[i];
      const Biquad& to = eqTarget_[i];
      eqStep_[i] = {(to.b0 - from.b0) / frames, (to.b1 - from.b1) / frames,
                    (to.b2 - from.b2) / frames, (to.a1 - from.a1) / frames,
                    (to.a2 - from.a2) / frames};
    }
    for (Ramp* r : ramps) r->step = (r->target - r->current) / frames;
  }
  // The ramps' current values may just have jumped, and the stored reverb gains have to follow
  // them.
  updateReverbGains();
}

void DSPEngine::updateReverbGains() noexcept {
  // Crossfades on a quarter circle. Amount 0 gives dry 1 and wet 0; the largest accepted amount,
  // 0.8, gives dry about 0.309 and wet about 0.666.
  const double r = reverbAmount_.current;
  reverbDryGain_ = std::cos(r * kPi / 2.0);
  reverbWetGain_ = 0.7 * std::sin(r * kPi / 2.0);
}

// --- Preparation and lifecycle -----------------------------------------------

bool DSPEngine::prepare(std::uint32_t channels, std::uint32_t maxFrames,
                        double sampleRate) noexcept {
  // Stays 0 until the last step has succeeded, so after any failure below process() returns
  // without touching the audio.
  publish(published_.prepared, 0u);
  if (maxFrames < 1 || maxFrames > 65536 || channels < 1 || channels > 2 ||
      !std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) {
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonRejected});
    return false;
  }
  freeDelays();
  if (!HNPitchPrepare(shifter_, channels, sampleRate)) {
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonAllocation});
    return false;
  }
  publish(published_.pitchLatencyFrames, HNPitchLatency(shifter_));
  // Lookahead belongs to one preparation; a caller that wants it has to ask again after this.
  lookahead_ = false;
  timeline_ = true;
  sampleRateHz_ = sampleRate;
  channelCount_ = channels;
  maxFrames_ = maxFrames;
  std::fill(std::begin(eqState_), std::end(eqState_), BiquadState{});
  if (!allocateDelays()) {
    // Allocation may have stopped halfway, so the lines already made are given back.
    freeDelays();
    publish(published_.prepared, 0u);
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonAllocation});
    return false;
  }
  designLoudnessFilters();

  const double fs = sampleRate;
  loudnessReset();
  limiterGain_ = 1.0;
  // Release with a time constant of 160 ms: after that time about 37 % of the distance to the
  // wanted gain is left.
  limiterRelease_ = std::exp(-1.0 / (0.16 * fs));
  // 1 dB per second as a factor per frame: fs multiplications give 10^(1/20), about 1.122.
  slowUp_ = std::pow(10.0, 1.0 / (20.0 * fs));
  slowDown_ = 1.0 / slowUp_;
  // 160 dB per second, for the way back to unity when the normaliser is switched off: the largest
  // correction, 8 dB, is gone in 50 ms.
  fastUp_ = std::pow(10.0, 160.0 / (20.0 * fs));
  fastDown_ = 1.0 / fastUp_;
  blockLength_ = static_cast<std::uint32_t>(std::llround(0.4 * fs));
  // Windows of 10 ms, 480 frames at 48 kHz.
  windowLength_ = static_cast<std::uint32_t>(std::llround(0.01 * fs));
  publish(published_.energyWindowFrames, windowLength_);

  // If no stable set can be read, `next` still holds the last applied settings, and process()
  // picks up the requested revision later.
  SettingsSnapshot next = applied_;
  readSettings(next);
  applySettings(true, next);

  publish(published_.sampleRate, static_cast<std::uint32_t>(std::llround(fs)));
  publish(published_.channels, channels);
  publish(published_.appliedRevision, 0u);
  published_.processedFrames.exchange(0);
  published_.pitchProcessedFrames.exchange(0);
  // Set last, when the buffers, filters and settings that process() relies on are in place.
  publish(published_.prepared, 1u);
  return true;
}

bool DSPEngine::allocateDelays() noexcept {
  const double fs = sampleRateHz_;
  const auto frames = [fs](double seconds) {
    return static_cast<std::uint32_t>(std::llround(seconds * fs));
  };
  // Only the channels in use get lines, so a mono engine keeps its second set empty. On false the
  // caller releases what was made so far.
  for (std::uint32_t c = 0; c < channelCount_; ++c) {
    if (!echoLines_[c].allocate(frames(0.28))) return false;
    for (std::uint32_t j = 0; j < kCombs; ++j) {
      const double t = kCombTime[j] * kCombSpread[c];
      if (!combLines_[c][j].allocate(frames(t))) return false;
      // A loop of t seconds is passed 1.2 / t times in 1.2 s, so this factor multiplies up to
      // 0.001, which is -60 dB. The first comb, with t = 0.0297, gets about 0.843.
      combFeedback_[c][j] = std::pow(0.001, t / 1.2);  // 60 dB down in 1.2 s
    }
    for (std::uint32_t k = 0; k < kAllpasses; ++k) {
      // These are the shortest lines. Even at 8000 Hz the smallest is 14 frames, so no line has
      // length 0, with which write() could not wrap.
      if (!allpassLines_[c][k].allocate(frames(kAllpassTime[k] * kAllpassSpread[c]))) {
        return false;
      }
    }
  }
  return true;
}

void DSPEngine::freeDelays() noexcept {
  // Both channels regardless of channelCount_, since an earlier preparation may have been stereo.
  // Releasing an empty line does nothing.
  for (std::uint32_t c = 0; c < 2; ++c) {
    echoLines_[c].release();
    for (DelayLine& line : combLines_[c]) line.release();
    for (DelayLine& line : allpassLines_[c]) line.release();
  }
}

void DSPEngine::clearEcho() noexcept {
  for (DelayLine& line : echoLines_) line.clear();
}

void DSPEngine::clearReverb() noexcept {
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (DelayLine& line : combLines_[c]) line.clear();
    for (DelayLine& line : allpassLines_[c]) line.clear();
  }
}

// ITU-R BS.1770 K-weighting: the pre-filter (high shelf) and the RLB high-pass,
// designed bilinearly for the prepared rate.
void DSPEngine::designLoudnessFilters() noexcept {
  const double fs = sampleRateHz_;
  {
    // tan(pi * f / fs) with pi already multiplied into the constant: 5284.0786 / pi is a corner of
    // about 1682 Hz.
    const double K = std::tan(5284.078578647628 / fs);
    const double Q = 0.7071752369554196;
    // The shelf's gain far above its corner, about 4 dB.
    const double Vh = 1.5848647011308556;
    const double Vb = 1.2587209302325617;
    const double a0 = 1 + K / Q + K * K;
    kStage1_ = {(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0,
                (Vh - Vb * K / Q + K * K) / a0, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
  }
  {
    const double K = std::tan(119.8061151453059 / fs);
    const double Q = 0.5003270373238773;
    const double a0 = 1 + K / Q + K * K;
    // The numerator 1, -2, 1 puts both zeros at 0 Hz, so a constant offset in the audio adds
    // nothing to the loudness.
    kStage2_ = {1.0, -2.0, 1.0, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
  }
}

void DSPEngine::loudnessReset() noexcept {
  // Forgets the measured audio and sets the normaliser to unity at once, without a glide. The
  // ring's contents stay but no longer count, because blockCount_ is 0.
  std::fill(std::begin(kState_), std::end(kState_), BiquadState{});
  blockSum_ = 0;
  blockIndex_ = 0;
  blockFrames_ = 0;
  blockCount_ = 0;
  normFrames_ = 0;
  integratedLoudnessDb_ = kSilentDb;
  normGainDb_ = 0;
  normTargetDb_ = 0;
  normGain_ = 1.0;
  publish(published_.normalizationMeasured, 0u);
  publish(published_.normalizationFrames, 0u);
  publish(published_.loudnessDb, static_cast<float>(kSilentDb));
  publish(published_.normalizationGainDb, 0.0f);
  publish(published_.normalizationTargetDb, 0.0f);
}

void DSPEngine::resetEnergy() noexcept {
  std::fill(std::begin(windowInputEnergy_), std::end(windowInputEnergy_), 0.0);
  std::fill(std::begin(windowOutputEnergy_), std::end(windowOutputEnergy_), 0.0);
  std::fill(std::begin(windowFrames_), std::end(windowFrames_), 0u);
  std::fill(std::begin(windowCrossings_), std::end(windowCrossings_), 0u);
  // Back at frame 0, the energy windows fill again from the first; runFrames() stops filling them
  // after kWindows.
  timelineFrames_ = 0;
  windowIndex_ = 0;
  windowOffset_ = 0;
  rmsInputSum_ = 0;
  rmsOutputSum_ = 0;
  rmsCount_ = 0;
  crossingArmed_ = false;
  peak_ = 0;
  minLimiterGain_ = 1.0;
  publish(published_.inputRMS, 0.0f);
  publish(published_.outputRMS, 0.0f);
  publish(published_.peakDb, static_cast<float>(kSilentDb));
  publish(published_.limiterReductionDb, 0.0f);
  for (std::uint32_t w = 0; w < kWindows; ++w) {
    publish(published_.windowInputEnergy[w], 0.0f);
    publish(published_.windowOutputEnergy[w], 0.0f);
    publish(published_.windowFrames[w], 0u);
    publish(published_.windowCrossings[w], 0u);
  }
}

void DSPEngine::unavailable(std::uint32_t reason) noexcept {
  publish(published_.prepared, 0u);
  // A caller's 0 is replaced so that an engine made unavailable here always carries a reason.
  publish(published_.unavailableReason, reason == 0 ? std::uint32_t{HNDSPReasonRejected} : reason);
}

void DSPEngine::unprepare() noexcept {
  // applied_ is kept, since a later prepare() compares with it and falls back on it.
  publish(published_.prepared, 0u);
  rampRemaining_ = 0;
  std::fill(std::begin(eqState_), std::end(eqState_), BiquadState{});
  freeDelays();
  HNPitchUnprepare(shifter_);
  publish(published_.pitchReady, 0u);
}

void DSPEngine::reset() noexcept {
  // Drops what remembers earlier audio but keeps the settings; a ramp under way goes on from where
  // it was.
  std::fill(std::begin(eqState_), std::end(eqState_), BiquadState{});
  clearEcho();
  clearReverb();
  loudnessReset();
  HNPitchReset(shifter_);
  publish(published_.pitchReady, 0u);
  published_.pitchProcessedFrames.exchange(0);
  // 0 until publishBlock() sees the ramp finished and the shifter ready again.
  publish(published_.appliedRevision, 0u);
  // With lookahead the timeline stays off until beginOutputTimeline() starts it.
  timeline_ = !lookahead_;
  limiterGain_ = 1.0;
  resetEnergy();
}

std::uint32_t DSPEngine::usePitchLookahead() noexcept {
  // On an engine that is not prepared this changes nothing and returns 0. Otherwise the result is
  // the shifter's latency in frames, and process() publishes no measurements until
  // beginOutputTimeline().
  if (peek(published_.prepared) == 0) return 0;
  lookahead_ = true;
  timeline_ = false;
  return HNPitchLatency(shifter_);
}

void DSPEngine::beginOutputTimeline() noexcept {
  // Measurements and frame counts start with the next processed frame. Equaliser state, delay
  // lines and limiter gain are kept, while the normaliser returns to unity.
  timeline_ = true;
  resetEnergy();
  loudnessReset();
  published_.processedFrames.exchange(0);
  published_.pitchProcessedFrames.exchange(0);
  publish(published_.appliedRevision, 0u);
}

// --- Processing --------------------------------------------------------------

void DSPEngine::stepRamps() noexcept {
  for (std::uint32_t i = 0; i < kBands; ++i) {
    Biquad& k = eqCurrent_[i];
    const Biquad& d = eqStep_[i];
    k.b0 += d.b0;
    k.b1 += d.b1;
    k.b2 += d.b2;
    k.a1 += d.a1;
    k.a2 += d.a2;
  }
  Ramp* ramps[] = {&preampGain_, &wetMix_, &reverbAmount_, &echoAmount_};
  for (Ramp* r : ramps) r->current += r->step;
  // The last step copies the targets, so the rounding of many small additions is dropped and a
  // flat band ends as the exact identity.
  if (--rampRemaining_ == 0) {
    std::copy(std::begin(eqTarget_), std::end(eqTarget_), std::begin(eqCurrent_));
    for (Ramp* r : ramps) r->current = r->target;
    // At mix 0 runFrames() no longer calls normaliserGain(), so measurement and gain are dropped
    // here; otherwise they would wait, out of date, for the next fade-in.
    if (wetMix_.target == 0.0) loudnessReset();
  }
  updateReverbGains();
}

void DSPEngine::acceptLoudnessBlock() noexcept {
  // Summed over the channels but divided by frames only, so the same signal on both channels
  // measures 3 dB louder than on one. blockFrames_ equals blockLength_ here and is not 0.
  const double m = blockSum_ / blockFrames_;
  // The floor of 1e-12 keeps the logarithm finite for digital silence, which gives -120.691.
  const double L = 10.0 * std::log10(std::max(m, 1e-12)) - 0.691;
  // A block at or below -70 is not stored, so pauses neither pull the loudness down nor move the
  // target.
  if (std::isfinite(m) && L > -70.0) {
    blockRing_[blockIndex_] = m;
    blockIndex_ = (blockIndex_ + 1) % kBlockRingSize;
    if (blockCount_ < kBlockRingSize) ++blockCount_;
    // Summed anew from the ring instead of kept as a running total, so no rounding error builds
    // up. This runs once per 0.4 s block.
    double sum = 0;
    for (std::uint32_t i = 0; i < blockCount_; ++i) sum += blockRing_[i];
    // The blocks are powers, so dividing by 10 is the 10 dB and the loop below needs no logarithm.
    const double threshold = sum / blockCount_ / 10.0;  // 10 dB below the mean
    double gated = 0;
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < blockCount_; ++i) {
      if (blockRing_[i] >= threshold) {
        gated += blockRing_[i];
        ++held;
      }
    }
    integratedLoudnessDb_ = 10.0 * std::log10(std::max(gated / std::max(held, 1u), 1e-12)) - 0.691;
    // The target stays 0 for the first 3 s. With 0.4 s blocks the eighth, ending at 3.2 s, is the
    // first that can set it. A loudness of -20 gives +6 dB; -30 would give +16 and is held to +8.
    if (static_cast<double>(normFrames_) >= 3.0 * sampleRateHz_) {
      normTargetDb_ = std::clamp(-14.0 - integratedLoudnessDb_, -8.0, 8.0);
    }
  }
  blockSum_ = 0;
  blockFrames_ = 0;
}

template <std::uint32_t Channels>
void DSPEngine::measureLoudness(const double* s) noexcept {
  // `s` is the signal before the normaliser's gain, so the measurement does not chase its own
  // correction. The clamp keeps the squares far from overflow.
  const Pair v = {std::clamp(s[0], -kMeasureLimit, kMeasureLimit),
                  std::clamp(s[1], -kMeasureLimit, kMeasureLimit)};
  const Pair k = filter(kStage2_, kState_[1], filter(kStage1_, kState_[0], v));
  for (std::uint32_t c = 0; c < Channels; ++c) blockSum_ += k[c] * k[c];
  ++blockFrames_;
  ++normFrames_;
  // Equality is enough because the count grows by one per frame and acceptLoudnessBlock() sets it
  // back to 0.
  if (blockFrames_ == blockLength_) acceptLoudnessBlock();
}

double DSPEngine::slew(double rateDbPerSecond, double up, double down) noexcept {
  // Moves the gain one frame closer to the target. `up` and `down` must be the per-frame factors
  // of the same rate, or the two forms of the gain would drift apart.
  const double d = normTargetDb_ - normGainDb_;
  if (d == 0.0) return normGain_;
  const double step = rateDbPerSecond / sampleRateHz_;
  // The last step lands exactly on the target and computes the factor from the decibels, which
  // removes the error of many multiplications. It also lets normaliserGain() test for exactly 0.0.
  if (step >= std::fabs(d)) {
    normGainDb_ = normTargetDb_;
    normGain_ = std::pow(10.0, normTargetDb_ / 20.0);
  } else if (d > 0) {
    normGainDb_ += step;
    normGain_ *= up;
  } else {
    normGainDb_ -= step;
    normGain_ *= down;
  }
  return normGain_;
}

template <std::uint32_t Channels>
double DSPEngine::normaliserGain(const double* s) noexcept {
  if (applied_.normalization == 1 && applied_.enabled == 1) {
    measureLoudness<Channels>(s);
    return slew(1.0, slowUp_, slowDown_);
  }
  // With the normaliser off, the gain glides back to 0 dB instead of jumping.
  normTargetDb_ = 0;
  if (normGainDb_ == 0.0) {
    // normFrames_ is 0 after the reset, so this runs once and not on each frame that follows.
    if (normFrames_ != 0) loudnessReset();
    return 1.0;
  }
  return slew(160.0, fastUp_, fastDown_);
}

// Equaliser, preamp, reverb, echo and mix. The channels run in lockstep: their
// chains are independent, so interleaving them changes no result and lets the
// CPU overlap them.
template <std::uint32_t Channels>
void DSPEngine::runEffects(const double* s, double gain, double* o) noexcept {
  // In a mono engine the second lane is 0 and stays 0 through the filters.
  Pair eq = gain * Pair{s[0], s[1]};
  for (std::uint32_t b = 0; b < kBands; ++b) eq = filter(eqCurrent_[b], eqState_[b], eq);
  eq = finiteOrZero(eq * preampGain_.current);
  double y[Channels], r[Channels];
  // y remains the equalised signal that feeds reverb and echo, while r collects the result.
  for (std::uint32_t c = 0; c < Channels; ++c) r[c] = y[c] = eq[c];

  if (reverbAmount_.current > kActive) {
    double u[Channels] = {};
    for (std::uint32_t j = 0; j < kCombs; ++j) {
      for (std::uint32_t c = 0; c < Channels; ++c) {
        DelayLine& line = combLines_[c][j];
        const double d = line.read();
        // A low-pass inside the comb's loop: 65 % of the delayed sample and 35 % of the last
        // state. High frequencies lose more on each pass, so the tail grows darker as it fades.
        line.state = 0.65 * d + 0.35 * line.state;
        // 0.25 splits the input between the four combs, whose outputs are added up in u.
        line.write(0.25 * y[c] + line.state * combFeedback_[c][j]);
        u[c] += d;
      }
    }
    for (std::uint32_t k = 0; k < kAllpasses; ++k) {
      for (std::uint32_t c = 0; c < Channels; ++c) {
        DelayLine& line = allpassLines_[c][k];
        const double d = line.read();
        // An all-pass with coefficient 0.5, in series with the other one: it spreads the combs'
        // echoes in time without colouring the spectrum. v is both its output and what it feeds
        // back.
        const double v = d - 0.5 * u[c];
        line.write(u[c] + 0.5 * v);
        u[c] = v;
      }
    }
    for (std::uint32_t c = 0; c < Channels; ++c) {
      r[c] = reverbDryGain_ * y[c] + reverbWetGain_ * finiteOrZero(u[c]);
    }
  }
  const double e = echoAmount_.current;
  if (e > kActive) {
    for (std::uint32_t c = 0; c < Channels; ++c) {
      DelayLine& line = echoLines_[c];
      const double j = e * line.read();
      // Each repeat is 0.55 * e times the one before. With e at most 0.8 that is 0.44, so the echo
      // dies away.
      line.write(y[c] + 0.55 * j);  // fed before the reverb: no reverb in the echo
      r[c] += 0.6 * j;
    }
  }
  for (std::uint32_t c = 0; c < Channels; ++c) {
    // A linear mix between `s`, as it was before normaliser and effects, and the finished signal;
    // ramping the mix switches the effects without a click.
    o[c] = finiteOrZero(s[c] + (r[c] - s[c]) * wetMix_.current);
  }
}

void DSPEngine::process(float* channel0, float* channel1, std::uint32_t frames,
                        std::uint32_t stride) noexcept {
  // On any mismatch the buffers stay as they came. A mono engine ignores channel1, a stereo one
  // needs it.
  if (!channel0 || frames == 0 || (stride != 1 && stride != 2) || frames > maxFrames_ ||
      peek(published_.prepared) == 0 || (channelCount_ == 2 && !channel1)) {
    return;
  }
  SettingsSnapshot next;
  // Settings change only between blocks and are recognised by their revision, so a configure()
  // that repeats the applied number has no effect here.
  if (readSettings(next) && next.revision != applied_.revision) applySettings(false, next);
  // Taken before the frames run, because runFrames() moves windowIndex_. A window that the last
  // block left half full is thus published again with its new totals.
  const auto firstWindow =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(windowIndex_, kWindows));
  BlockSums sums;
  if (channelCount_ == 2) {
    runFrames<2>(channel0, channel1, frames, stride, sums);
  } else {
    runFrames<1>(channel0, nullptr, frames, stride, sums);
  }
  if (timeline_) publishBlock(firstWindow, frames, sums);
}

template <std::uint32_t Channels>
void DSPEngine::runFrames(float* channel0, float* channel1, std::uint32_t frames,
                          std::uint32_t stride, BlockSums& sums) noexcept {
  float* samples[2] = {channel0, channel1};
  const bool shifting = applied_.pitch != 1.0f;
  // Read again after each frame through the shifter, which may become ready in the middle of a
  // block.
  bool ready = HNPitchReady(shifter_) != 0;

  for (std::uint32_t n = 0; n < frames; ++n) {
    const std::size_t at = static_cast<std::size_t>(n) * stride;
    if (rampRemaining_ > 0) stepRamps();

    // Channel 1 of a mono engine is 0 throughout.
    double x[2] = {0.0, 0.0};
    for (std::uint32_t c = 0; c < Channels; ++c) x[c] = finiteOrZero(samples[c][at]);
    // `a` is what the input energy is measured from and `s` what the effects work on; without the
    // shifter both are the input itself.
    double a[2] = {x[0], x[1]};
    double s[2] = {x[0], x[1]};
    bool pitchActive = false;
    // The shifter is bypassed only at ratio 1, once it is ready and without lookahead. Running it
    // for lookahead alone does not set pitchActive, so the limiter stays out of an otherwise
    // unchanged signal.
    if (shifting || !ready || lookahead_) {
      pitchActive = shifting || !ready;
      HNPitchFrame(shifter_, x, a, s);
      ready = HNPitchReady(shifter_) != 0;
    }

    double o[2] = {s[0], s[1]};
    const bool wet = wetMix_.current > kActive;
    if (wet) runEffects<Channels>(s, normaliserGain<Channels>(s), o);

    if (wet || pitchActive) {
      double P = 0;
      for (std::uint32_t c = 0; c < Channels; ++c) P = std::max(P, std::fabs(o[c]));
      // The gain that brings the louder channel down to the ceiling: a peak of 1.0 gives 0.708.
      // Both channels share it, which keeps the stereo balance.
      const double t = P > kLimiterCeiling ? kLimiterCeiling / P : 1.0;
      // A lower gain is taken at once, so no peak gets through, and a higher one is approached
      // slowly. The result does not exceed t in either case.
      limiterGain_ = limiterGain_ > t ? t : t + (limiterGain_ - t) * limiterRelease_;
      minLimiterGain_ = std::min(minLimiterGain_, limiterGain_);
      for (std::uint32_t c = 0; c < Channels; ++c) {
        o[c] = std::clamp(finiteOrZero(o[c] * limiterGain_), -kClip, kClip);
      }
    }

    const bool windowed = windowIndex_ < kWindows;
    const auto w = static_cast<std::uint32_t>(windowIndex_);
    if (windowed) {
      // The gap between -0.001 and 0.001 keeps noise around zero from counting. Only channel 0's
      // upward crossings are counted.
      if (o[0] < -0.001) {
        crossingArmed_ = true;
      } else if (o[0] > 0.001 && crossingArmed_) {
        ++windowCrossings_[w];
        crossingArmed_ = false;
      }
    }
    // Frames inside a ramp, or before the shifter is ready, are left out of the RMS, which then
    // describes settled settings only.
    const bool counted = rampRemaining_ == 0 && ready;
    for (std::uint32_t c = 0; c < Channels; ++c) {
      samples[c][at] = static_cast<float>(o[c]);
      peak_ = std::max(peak_, std::fabs(o[c]));
      const double a2 = a[c] * a[c];
      const double o2 = o[c] * o[c];
      if (counted) {
        sums.input += a2;
        sums.output += o2;
        // Counts samples, not frames: 512 counted stereo frames add 1024. windowFrames_ grows the
        // same way, so a full stereo window at 48 kHz holds 960.
        ++sums.count;
      }
      if (windowed) {
        windowInputEnergy_[w] += a2;
        windowOutputEnergy_[w] += o2;
        ++windowFrames_[w];
      }
    }
    ++timelineFrames_;
    if (++windowOffset_ == windowLength_) {
      windowOffset_ = 0;
      ++windowIndex_;
    }
  }
}

void DSPEngine::publishBlock(std::uint32_t firstWindow, std::uint32_t frames,
                             const BlockSums& sums) noexcept {
  // The window of the block's last frame, which is timelineFrames_ - 1.
  const std::uint64_t lastWindow = windowOffset_ == 0 ? windowIndex_ - 1 : windowIndex_;
  const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(lastWindow + 1, kWindows));
  // Once all windows are past, firstWindow equals kWindows and the loop does nothing.
  for (std::uint32_t w = firstWindow; w < end; ++w) {
    publish(published_.windowInputEnergy[w], narrowCapped(windowInputEnergy_[w]));
    publish(published_.windowOutputEnergy[w], narrowCapped(windowOutputEnergy_[w]));
    publish(published_.windowFrames[w], windowFrames_[w]);
    publish(published_.windowCrossings[w], windowCrossings_[w]);
  }

  // Eight accepted blocks are 3.2 s of audio above the level gate.
  publish(published_.normalizationMeasured, blockCount_ >= 8 ? 1u : 0u);
  publish(published_.normalizationFrames,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(normFrames_, 4294967295u)));
  publish(published_.loudnessDb, static_cast<float>(integratedLoudnessDb_));
  publish(published_.normalizationGainDb, static_cast<float>(normGainDb_));
  publish(published_.normalizationTargetDb, static_cast<float>(normTargetDb_));
  // The floor of 1e-6 is -120 dB, the same value as kSilentDb.
  publish(published_.peakDb, static_cast<float>(20.0 * std::log10(std::max(peak_, 1e-6))));
  publish(published_.limiterReductionDb,
          static_cast<float>(-20.0 * std::log10(std::max(minLimiterGain_, 1e-38))));

  rmsInputSum_ += sums.input;
  rmsOutputSum_ += sums.output;
  rmsCount_ += sums.count;
  // Without a counted sample yet, the RMS words keep the 0 from resetEnergy() and no division by
  // zero happens.
  if (rmsCount_ != 0) {
    const double count = static_cast<double>(rmsCount_);
    publish(published_.inputRMS, narrowCapped(std::sqrt(rmsInputSum_ / count)));
    publish(published_.outputRMS, narrowCapped(std::sqrt(rmsOutputSum_ / count)));
  }

  published_.processedFrames.fetch_add(frames);
  const bool ready = HNPitchReady(shifter_) != 0;
  publish(published_.pitchReady, ready ? 1u : 0u);
  if (applied_.pitch != 1.0f && ready) published_.pitchProcessedFrames.fetch_add(frames);
  // A reader that finds this equal to the requested revision knows that the ramp has ended and the
  // shifter is ready, so the sound fully follows those settings.
  if (rampRemaining_ == 0 && ready) publish(published_.appliedRevision, applied_.revision);
}

// --- Reading -----------------------------------------------------------------

HNDSPMetrics DSPEngine::readMetrics() const noexcept {
  const Published& p = published_;
  HNDSPMetrics m{};
  m.processedFrames = peek(p.processedFrames);
  // The requested revision and, below, the pitch ratio come from configure()'s words; they show
  // what was asked for, even before it is applied.
  m.requestedRevision = peek(requested_.revision);
  m.appliedRevision = peek(p.appliedRevision);
  m.prepared = peek(p.prepared);
  m.unavailableReason = peek(p.unavailableReason);
  m.sampleRate = peek(p.sampleRate);
  m.channels = peek(p.channels);
  m.activeBandMask = peek(p.activeBandMask);
  m.inputRMS = peek(p.inputRMS);
  m.outputRMS = peek(p.outputRMS);
  m.headroomDb = peek(p.headroomDb);
  m.normalizationMeasured = peek(p.normalizationMeasured);
  m.normalizationFrames = peek(p.normalizationFrames);
  m.energyWindowFrames = peek(p.energyWindowFrames);
  m.loudnessDb = peek(p.loudnessDb);
  m.normalizationGainDb = peek(p.normalizationGainDb);
  m.normalizationTargetDb = peek(p.normalizationTargetDb);
  m.peakDb = peek(p.peakDb);
  m.limiterReductionDb = peek(p.limiterReductionDb);
  m.pitchLatencyFrames = peek(p.pitchLatencyFrames);
  m.pitchReady = peek(p.pitchReady);
  m.pitchProcessedFrames = peek(p.pitchProcessedFrames);
  m.pitchRatio = peek(requested_.pitch);
  return m;
}

HNDSPEnergyWindow DSPEngine::readWindow(std::uint32_t index) const noexcept {
  // An index out of range gives a window of zeros, the same as one that has not been filled.
  if (index >= kWindows) return {};
  const Published& p = published_;
  return {peek(p.windowFrames[index]), peek(p.windowCrossings[index]),
          peek(p.windowInputEnergy[index]), peek(p.windowOutputEnergy[index])};
}

}  // namespace harmonova

// --- C interface ---------------------------------------------------------------

struct HNDSPEngine {
  explicit HNDSPEngine(HNPitchShifter* shifter) noexcept : core(shifter) {}
  harmonova::DSPEngine core;
};

extern "C" {

HNDSPEngine* HNDSPCreate(void) noexcept {
  HNPitchShifter* shifter = HNPitchCreate();
  if (!shifter) return nullptr;
  auto* engine = new (std::nothrow) HNDSPEngine(shifter);
  // No engine took over the shifter, so it has to be destroyed here.
  if (!engine) HNPitchDestroy(shifter);
  return engine;
}

void HNDSPRetain(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.retain();
}

void HNDSPRelease(HNDSPEngine* engine) noexcept {
  // Deleting the engine runs ~DSPEngine(), which frees the delay lines and the shifter. The caller
  // must not use the pointer after giving up its reference.
  if (engine && engine->core.release()) delete engine;
}

uint32_t HNDSPConfigurePitch(HNDSPEngine* engine, uint32_t enabled, const float* gains,
                             size_t gainCount, float preampDb, float reverb, float echo,
                             uint32_t normalization, float pitch, uint32_t revision) noexcept {
  if (!engine) return 0;
  return engine->core.configure(enabled, gains, gainCount, preampDb, reverb, echo, normalization,
                                pitch, revision);
}

uint32_t HNDSPPrepare(HNDSPEngine* engine, uint32_t channels, uint32_t maxFrames,
                      double sampleRate) noexcept {
  if (!engine) return 0;
  return engine->core.prepare(channels, maxFrames, sampleRate);
}

void HNDSPUnavailable(HNDSPEngine* engine, uint32_t reason) noexcept {
  if (engine) engine->core.unavailable(reason);
}

void HNDSPUnprepare(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.unprepare();
}

void HNDSPReset(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.reset();
}

uint32_t HNDSPUsePitchLookahead(HNDSPEngine* engine) noexcept {
  if (!engine) return 0;
  return engine->core.usePitchLookahead();
}

void HNDSPBeginOutputTimeline(HNDSPEngine* engine) noexcept {
  if (engine) engine->core.beginOutputTimeline();
}

void HNDSPProcess(HNDSPEngine* engine, float* channel0, float* channel1, uint32_t frames,
                  uint32_t stride) noexcept {
  if (engine) engine->core.process(channel0, channel1, frames, stride);
}

HNDSPMetrics HNDSPReadMetrics(const HNDSPEngine* engine) noexcept {
  // A null engine reads as all zeros, and so as not prepared.
  if (!engine) return {};
  return engine->core.readMetrics();
}

HNDSPEnergyWindow HNDSPReadEnergyWindow(const HNDSPEngine* engine, uint32_t index) noexcept {
  if (!engine) return {};
  return engine->core.readWindow(index);
}

}  // extern "C"
