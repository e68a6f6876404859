/*
 * Runs the effects chain in place on blocks of float audio and publishes measurements about it.
 * configure() checks a settings set and stores it; process() picks it up at the start of a block,
 * and applySettings() turns it into targets that the ramps approach frame by frame. process() does
 * nothing until prepare() has succeeded. Results leave through published_, which publishBlock()
 * fills after a block and readMetrics() and readWindow() read. usePitchLookahead() holds the block
 * statistics back until beginOutputTimeline() starts them from zero.
 */
#include "DSP/dsp_engine.h"

#include <algorithm>
#include <cmath>

namespace harmonova {

using dsp::peek;
using dsp::publish;

// --- Settings ------------------------------------------------------------------

bool DSPEngine::configure(std::uint32_t enabled, const float* gains, std::size_t gainCount,
                          float preampDb, float reverb, float echo, std::uint32_t normalization,
                          float pitch, std::uint32_t revision) noexcept {
  constexpr std::uint32_t kBands = dsp::Equaliser::kBandCount;
  // Every bound is compared as a 32-bit float: 0.8 means 0.8f. -0 passes ">= 0".
  const auto within = [](float v, float low, float high) {
    // NaN and the infinities fail at isfinite(); both bounds are inclusive, so 0.8f itself passes.
    return std::isfinite(v) && v >= low && v <= high;
  };
  // Revision 0 is kept out because appliedRevision shows 0 after prepare() and reset(), while no
  // set has taken effect yet.
  if (!gains || gainCount != kBands || enabled > 1 || normalization > 1 || revision == 0 ||
      !within(preampDb, -12.0f, 0.0f) || !within(reverb, 0.0f, 0.8f) || !within(echo, 0.0f, 0.8f) ||
      !within(pitch, 0.5f, 2.0f)) {
    return false;
  }
  dsp::SettingsSnapshot settings{
      enabled, normalization, {}, preampDb, reverb, echo, pitch, revision};
  for (std::uint32_t i = 0; i < kBands; ++i) {
    // A bad gain returns before write(), so a refused call leaves the earlier set whole.
    if (!within(gains[i], -12.0f, 12.0f)) return false;
    settings.gains[i] = gains[i];
  }
  settings_.write(settings);
  return true;
}

// Turns a settings set into targets: at once (`immediate`) or by a ramp of
// 25 ms (at least 64 frames). Starts a new energy timeline.
void DSPEngine::applySettings(bool immediate, const dsp::SettingsSnapshot& next) noexcept {
  // The equaliser comes first, because its largest boost goes into the preamp's target and its
  // verdict on the gains decides the wet mix.
  const dsp::Equaliser::Design eq = equaliser_.setGains(next.gains);
  preamp_.setTarget(next.preampDb, eq.largestBoostDb);
  wetMix_.target = next.enabled == 1 && !eq.unsupported ? 1.0 : 0.0;

  // Only a step from off to on restarts the measurement. This and the two tests below compare with
  // the previous set, so applied_ may be replaced only after them.
  if ((next.enabled == 1 && applied_.enabled == 0) ||
      (next.normalization == 1 && applied_.normalization == 0)) {
    resetLoudness();
  }
  const bool enabledChanged = next.enabled != applied_.enabled;
  // An effect restarts when the engine is switched or its level leaves 0: echo 0 to 0.3 resets it,
  // 0.3 to 0.5 keeps its running state.
  if (enabledChanged || (next.echo > 0 && applied_.echo == 0)) echo_.reset();
  if (enabledChanged || (next.reverb > 0 && applied_.reverb == 0)) reverb_.reset();
  reverb_.setTarget(next.reverb);
  echo_.setTarget(next.echo);

  publish(published_.activeBandMask, eq.activeBandMask);
  publish(published_.unavailableReason,
          eq.unsupported ? std::uint32_t{HNDSPReasonUnsupported} : std::uint32_t{HNDSPReasonNone});
  // A largest boost of 6 dB is published as -6 dB.
  publish(published_.headroomDb, static_cast<float>(-eq.largestBoostDb));

  applied_ = next;
  shifter_.configure(immediate, next.pitch);
  // Stays 0 until publishBlock() reports the shifter's actual state after a block.
  publish(published_.pitchReady, 0u);
  resetEnergy();

  if (immediate) {
    equaliser_.jumpToTarget();
    preamp_.jumpToTarget();
    wetMix_.jumpToTarget();
    reverb_.jumpToTarget();
    echo_.jumpToTarget();
    // Drops a ramp still under way, since every value already sits on its target.
    rampRemaining_ = 0;
  } else {
    const double fs = setup_.sampleRate;
    // At 48000 Hz this gives 1200 frames; at 44100 Hz 1102.5 is cut to 1102.
    rampRemaining_ = static_cast<std::uint32_t>(std::trunc(std::max(0.025 * fs, 64.0)));
    const double frames = rampRemaining_;
    // All five ramps get the same length, because stepRamps() drives them with one counter and
    // ends them on the same frame.
    equaliser_.startRamp(frames);
    preamp_.startRamp(frames);
    wetMix_.start(frames);
    reverb_.startRamp(frames);
    echo_.startRamp(frames);
  }
}

// --- Preparation and lifecycle -------------------------------------------------

bool DSPEngine::prepare(std::uint32_t channels, std::uint32_t maxFrames,
                        double sampleRate) noexcept {
  // Cleared first and set again only as the last step, so process() returns at once while parts
  // are being rebuilt. Refused arguments therefore leave the engine unprepared, whereas a refused
  // PitchShifter::prepare() keeps its earlier preparation.
  publish(published_.prepared, 0u);
  if (maxFrames < 1 || maxFrames > 65536 || channels < 1 || channels > 2 ||
      !std::isfinite(sampleRate) || sampleRate < 8000.0 || sampleRate > 384000.0) {
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonRejected});
    return false;
  }
  releaseDelays();
  if (!shifter_.prepare(channels, sampleRate)) {
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonAllocation});
    return false;
  }
  publish(published_.pitchLatencyFrames, shifter_.latency());
  lookahead_ = false;
  publishing_ = true;
  setup_ = {sampleRate, channels, maxFrames};
  equaliser_.prepare(setup_);
  // When the echo succeeds and the reverb fails, both are released, so no half-prepared pair stays
  // behind.
  if (!echo_.prepare(setup_) || !reverb_.prepare(setup_)) {
    releaseDelays();
    publish(published_.prepared, 0u);
    publish(published_.unavailableReason, std::uint32_t{HNDSPReasonAllocation});
    return false;
  }
  normaliser_.prepare(setup_);
  publishLoudness();
  limiter_.prepare(setup_);
  metrics_.prepare(setup_);
  publish(published_.energyWindowFrames, metrics_.windowLength());

  dsp::SettingsSnapshot next = applied_;
  (void)settings_.read(next);  // on failure the last set applies again
  // Applied without a ramp, so the first block after a preparation starts on its targets.
  applySettings(true, next);

  publish(published_.sampleRate, static_cast<std::uint32_t>(std::llround(sampleRate)));
  publish(published_.channels, channels);
  // The settings are in place already, but the revision counts as applied only once publishBlock()
  // has seen a block end with no ramp running and the shifter ready.
  publish(published_.appliedRevision, 0u);
  published_.processedFrames.exchange(0);
  published_.pitchProcessedFrames.exchange(0);
  publish(published_.prepared, 1u);
  return true;
}

void DSPEngine::releaseDelays() noexcept {
  echo_.release();
  reverb_.release();
}

void DSPEngine::unavailable(std::uint32_t reason) noexcept {
  publish(published_.prepared, 0u);
  // A caller without a reason of its own passes 0 and gets HNDSPReasonRejected.
  publish(published_.unavailableReason, reason == 0 ? std::uint32_t{HNDSPReasonRejected} : reason);
}

void DSPEngine::unprepare() noexcept {
  // The flag falls before the memory goes, so a later process() returns before it reaches the
  // released delays. applied_ is kept as the starting point for the next prepare().
  publish(published_.prepared, 0u);
  rampRemaining_ = 0;
  equaliser_.reset();
  releaseDelays();
  shifter_.unprepare();
  publish(published_.pitchReady, 0u);
}

// Clears the signal history but not the settings: applied_ and a ramp under way stay as they are.
void DSPEngine::reset() noexcept {
  equaliser_.reset();
  echo_.reset();
  reverb_.reset();
  resetLoudness();
  shifter_.reset();
  publish(published_.pitchReady, 0u);
  published_.pitchProcessedFrames.exchange(0);
  publish(published_.appliedRevision, 0u);
  // With lookahead on, publishing stops again until beginOutputTimeline(); otherwise it goes on
  // with the next block.
  publishing_ = !lookahead_;
  limiter_.reset();
  resetEnergy();
}

// From here on each frame goes through the shifter, even at pitch 1, so the output lags by the
// returned number of frames, 2048 at 44100 Hz. Blocks processed before the output timeline begins
// are not published. An unprepared engine returns 0 and changes nothing.
std::uint32_t DSPEngine::usePitchLookahead() noexcept {
  if (peek(published_.prepared) == 0) return 0;
  lookahead_ = true;
  publishing_ = false;
  return shifter_.latency();
}

// Only measurements and counters start again; the echo, the reverb and the shifter keep their
// contents, so frames already fed to them still come out.
void DSPEngine::beginOutputTimeline() noexcept {
  publishing_ = true;
  resetEnergy();
  resetLoudness();
  published_.processedFrames.exchange(0);
  published_.pitchProcessedFrames.exchange(0);
  publish(published_.appliedRevision, 0u);
}

// The normaliser's measurement starts again.
void DSPEngine::resetLoudness() noexcept {
  normaliser_.reset();
  publishLoudness();
}

// The output timeline starts again: windows, RMS, peak and limiter reduction.
void DSPEngine::resetEnergy() noexcept {
  metrics_.reset();
  limiter_.resetReduction();
  publish(published_.inputRMS, 0.0f);
  publish(published_.outputRMS, 0.0f);
  // The peak falls back to the silent level and not to 0, as 0 dB would mean full scale.
  publish(published_.peakDb, static_cast<float>(dsp::kSilentDb));
  publish(published_.limiterReductionDb, 0.0f);
  for (std::uint32_t w = 0; w < dsp::PublishedMetrics::kWindowCount; ++w) {
    publish(published_.windowInputEnergy[w], 0.0f);
    publish(published_.windowOutputEnergy[w], 0.0f);
    publish(published_.windowFrames[w], 0u);
    publish(published_.windowCrossings[w], 0u);
  }
}

// --- Processing ----------------------------------------------------------------

void DSPEngine::process(float* channel0, float* channel1, std::uint32_t frames,
                        std::uint32_t stride) noexcept {
  // A call that fails any of these checks leaves the samples untouched.
  if (!channel0 || frames == 0 || (stride != 1 && stride != 2) || frames > setup_.maxFrames ||
      peek(published_.prepared) == 0 || (setup_.channels == 2 && !channel1)) {
    return;
  }
  dsp::SettingsSnapshot next;
  // Settings are looked up once per block, so a set never changes within one. This has to come
  // before `bypass` is worked out, because a new set starts a ramp and so rules the bypass out.
  if (settings_.read(next) && next.revision != applied_.revision) applySettings(false, next);
  metrics_.beginBlock();
  // A block that starts without a ramp, the pitch path or the effects keeps all
  // three off to its end (only a ramp moves the mix, only the pitch path changes
  // the shifter): each frame is then only cleaned, copied and counted, in a loop
  // without calls.
  const bool bypass = rampRemaining_ == 0 && applied_.pitch == 1.0f && !lookahead_ &&
                      shifter_.ready() && !wetMix_.audible();
  dsp::TimelineMetrics::BlockSums sums;
  if (setup_.channels == 2) {
    sums = bypass ? runFrames<2, true>(channel0, channel1, frames, stride)
                  : runFrames<2, false>(channel0, channel1, frames, stride);
  } else {
    sums = bypass ? runFrames<1, true>(channel0, nullptr, frames, stride)
                  : runFrames<1, false>(channel0, nullptr, frames, stride);
  }
  if (publishing_) publishBlock(frames, sums);
}

// One frame of every ramp; the last lands every setting exactly on its target.
void DSPEngine::stepRamps() noexcept {
  // Needs rampRemaining_ above 0, which runFrames() checks; at 0 the unsigned counter would wrap.
  const bool last = --rampRemaining_ == 0;
  equaliser_.advanceRamp(last);
  preamp_.advanceRamp(last);
  wetMix_.advance(last);
  reverb_.advanceRamp(last);
  echo_.advanceRamp(last);
  // The mix has just reached 0 and the effects are no longer heard, so the old measurement is
  // dropped.
  if (last && wetMix_.target == 0.0) resetLoudness();
}

// Per frame: input cleaning, ramps, the pitch path, then (while the effects
// are heard) normaliser, equaliser, preamp, reverb, echo and the dry/wet mix,
// the limiter, and the statistics; a `Bypass` block runs only the first and the
// last. Returns the block's RMS sums.
template <std::uint32_t Channels, bool Bypass>
dsp::TimelineMetrics::BlockSums DSPEngine::runFrames(float* channel0, float* channel1,
                                                     std::uint32_t frames,
                                                     std::uint32_t stride) noexcept {
  dsp::TimelineMetrics::BlockSums sums;
  float* samples[2] = {channel0, channel1};
  // Taken from the requested pitch: after a change back to 1 this is false while the old ratio
  // still fades out, and `ready` then keeps the shifter running to the end of the fade.
  const bool shifting = applied_.pitch != 1.0f;
  bool ready = shifter_.ready();

  for (std::uint32_t n = 0; n < frames; ++n) {
    // Stride 2 serves interleaved stereo, where channel1 points one sample past channel0: frame 3
    // lies at index 6 of each pointer.
    const std::size_t at = static_cast<std::size_t>(n) * stride;
    // Channel 1 of a mono engine is 0 throughout. `a` is the input aligned with
    // the output `o`.
    double x[2] = {0.0, 0.0};
    for (std::uint32_t c = 0; c < Channels; ++c) x[c] = dsp::finiteOrZero(samples[c][at]);
    double a[2] = {x[0], x[1]};
    double o[2] = {x[0], x[1]};
    if constexpr (!Bypass) {
      if (rampRemaining_ > 0) stepRamps();
      double s[2] = {x[0], x[1]};  // after the pitch path: the effects' input and dry signal
      bool pitchActive = false;
      if (shifting || !ready || lookahead_) {
        // With lookahead at pitch 1 the shifter is a plain delay, which does not count as pitch
        // activity and so does not bring in the limiter.
        pitchActive = shifting || !ready;
        // Also fills `a` with the delayed input, so the statistics compare input and output of the
        // same moment.
        shifter_.frame(x, a, s);
        ready = shifter_.ready();
      }
      o[0] = s[0];
      o[1] = s[1];
      const bool wet = wetMix_.audible();
      if (wet) runEffects<Channels>(s, normaliserGain<Channels>(s), o);
      // A frame that is neither wet nor shifted skips the limiter and leaves with the value it had
      // after cleaning.
      if (wet || pitchActive) limiter_.process<Channels>(o);
    }
    for (std::uint32_t c = 0; c < Channels; ++c) samples[c][at] = static_cast<float>(o[c]);
    // The flag is true under the same condition that lets publishBlock() report the revision as
    // applied: no ramp left and the shifter ready.
    metrics_.process<Channels>(a, o, rampRemaining_ == 0 && ready, sums);
  }
  return sums;
}

template <std::uint32_t Channels>
double DSPEngine::normaliserGain(const double* s) noexcept {
  if (applied_.normalization == 1 && applied_.enabled == 1) {
    return normaliser_.process<Channels>(s);
  }
  // Released: once the gain is back at 0 dB the old measurement goes.
  const bool settled = normaliser_.atUnity();
  // `settled` was read before this step, so the measurement is dropped only on a frame that began
  // at unity. The test for measured frames below keeps that reset from repeating on each later
  // frame.
  const double gain = normaliser_.unwind();
  if (settled && normaliser_.meter().measuredFrames() != 0) resetLoudness();
  return gain;
}

// The channels run in lockstep: their chains are independent, so interleaving
// them changes no result and lets the CPU overlap them.
template <std::uint32_t Channels>
void DSPEngine::runEffects(const double* s, double gain, double* o) noexcept {
  const dsp::ChannelPair eq =
      preamp_.process(equaliser_.process(gain * dsp::ChannelPair{s[0], s[1]}));
  double y[Channels], r[Channels];
  // `r` starts as the equalised signal, so with reverb and echo both silent that signal goes into
  // the mix as it is.
  for (std::uint32_t c = 0; c < Channels; ++c) r[c] = y[c] = eq[c];
  if (reverb_.audible()) reverb_.process<Channels>(y, r);
  if (echo_.audible()) echo_.process<Channels>(y, r);
  for (std::uint32_t c = 0; c < Channels; ++c) {
    // With s = 0.2, r = 0.6 and a mix of 0.25 the result is 0.3; a mix of 0 gives s.
    o[c] = dsp::finiteOrZero(s[c] + (r[c] - s[c]) * wetMix_.current);
  }
}

void DSPEngine::publishLoudness() noexcept {
  const dsp::LoudnessMeter& meter = normaliser_.meter();
  publish(published_.normalizationMeasured, meter.blockCount() >= 8 ? 1u : 0u);
  // Held at the largest 32-bit value instead of wrapping, a point reached after about 25 hours of
  // measured audio at 48000 Hz.
  publish(published_.normalizationFrames,
          static_cast<std::uint32_t>(std::min<std::uint64_t>(meter.measuredFrames(), 4294967295u)));
  publish(published_.loudnessDb, static_cast<float>(meter.integratedLoudnessDb()));
  publish(published_.normalizationGainDb, static_cast<float>(normaliser_.gainDb()));
  publish(published_.normalizationTargetDb, static_cast<float>(normaliser_.targetDb()));
}

void DSPEngine::publishBlock(std::uint32_t frames,
                             const dsp::TimelineMetrics::BlockSums& sums) noexcept {
  const std::uint32_t end = metrics_.blockWindowsEnd();
  // Visits only the windows between the block's first and its end, so the other windows keep their
  // published values.
  for (std::uint32_t w = metrics_.firstBlockWindow(); w < end; ++w) {
    const dsp::TimelineMetrics::Window window = metrics_.window(w);
    publish(published_.windowInputEnergy[w], dsp::narrowCapped(window.inputEnergy));
    publish(published_.windowOutputEnergy[w], dsp::narrowCapped(window.outputEnergy));
    publish(published_.windowFrames[w], window.frames);
    publish(published_.windowCrossings[w], window.crossings);
  }

  publishLoudness();
  // The floor of 1e-6 keeps log10 away from 0 and makes -120 dB the lowest peak reported.
  publish(published_.peakDb,
          static_cast<float>(20.0 * std::log10(std::max(metrics_.peak(), 1e-6))));
  // Published as a positive number: a smallest gain of 0.5 gives about 6 dB.
  publish(published_.limiterReductionDb,
          static_cast<float>(-20.0 * std::log10(std::max(limiter_.smallestGain(), 1e-38))));

  // The sums go in before the RMS is read, so the values below include this block.
  metrics_.commitBlock(sums);
  if (metrics_.hasRms()) {
    publish(published_.inputRMS, dsp::narrowCapped(metrics_.inputRms()));
    publish(published_.outputRMS, dsp::narrowCapped(metrics_.outputRms()));
  }

  published_.processedFrames.fetch_add(frames);
  const bool ready = shifter_.ready();
  publish(published_.pitchReady, ready ? 1u : 0u);
  // Counts whole blocks by the state at their end: if the shifter gets ready at frame 300 of 512,
  // all 512 are added.
  if (applied_.pitch != 1.0f && ready) published_.pitchProcessedFrames.fetch_add(frames);
  // With a 1200-frame ramp and blocks of 512 frames, the new revision shows after the third block,
  // provided the shifter is ready by then.
  if (rampRemaining_ == 0 && ready) publish(published_.appliedRevision, applied_.revision);
}

// --- Reading -------------------------------------------------------------------

HNDSPMetrics DSPEngine::readMetrics() const noexcept {
  // Each field is read by itself, so a call made while a block is being published can mix values
  // of two blocks.
  const dsp::PublishedMetrics& p = published_;
  HNDSPMetrics m{};
  m.processedFrames = peek(p.processedFrames);
  // This and pitchRatio come from the stored settings, not from the applied ones. While
  // requestedRevision differs from appliedRevision, the latest set has not fully taken effect.
  m.requestedRevision = settings_.revision();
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
  m.pitchRatio = settings_.pitch();
  return m;
}

HNDSPEnergyWindow DSPEngine::readWindow(std::uint32_t index) const noexcept {
  // An index past the last window gives an all-zero result instead of reading beyond the arrays.
  if (index >= dsp::PublishedMetrics::kWindowCount) return {};
  const dsp::PublishedMetrics& p = published_;
  return {peek(p.windowFrames[index]), peek(p.windowCrossings[index]),
          peek(p.windowInputEnergy[index]), peek(p.windowOutputEnergy[index])};
}

}  // namespace harmonova
