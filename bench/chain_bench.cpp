// The whole effects chain (equaliser, preamp, reverb, echo, normaliser, pitch
// shift and limiter) and its bypass path, as real-time factors, beside Rubber
// Band's real-time pitch shifter alone (R2 "faster", one thread) and a plain
// copy of each block.
//
// Stereo, blocks of 512 frames, 44.1 and 48 kHz. A real-time factor of 40 means
// one second of audio is processed in 1/40 s on one core.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "counter_reporter.h"
#include "stereo_blocks.h"
#include "DSP/dsp_core.h"

namespace {

// Registers one benchmark for each pair of case and rate, runs them, then sets the collected
// real-time factors side by side. Each benchmark builds its signal and its engine, stretcher or
// buffers before the timed loop and passes the signal through in steps of kBlock frames.
// countRealtime turns the frames done into the counter that CounterReporter keeps by benchmark
// name. printSummary finds the figures again through benchName, so registration and lookup have to
// build their names the same way.
const double kRates[] = {44100.0, 48000.0};

// Two seconds of a music-like stereo signal: a few partials and some noise.
Stereo input(double rate) {
  const auto frames = static_cast<std::size_t>(2 * rate);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  unsigned seed = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives the same noise on every run.
    // The upper 24 bits divided by 2^24 lie in [0, 1), so the noise stays between -0.01 and 0.01.
    seed = seed * 1664525u + 1013904223u;
    const double noise = 0.02 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
    double tone = 0;
    for (int h = 1; h <= 6; ++h) {
      // The extra h radians stagger the partials, so they don't all cross zero together at the
      // first sample.
      tone += std::sin(2 * std::numbers::pi * 196.0 * h * i / rate + h) / h;
    }
    // The noise enters the two channels with opposite signs, so they are not identical.
    s.left[i] = static_cast<float>(0.25 * tone + noise);
    s.right[i] = static_cast<float>(0.25 * tone - noise);
  }
  return s;
}

enum class Case { allEffectsPitch, allEffects, pitchOnly, bypass, rubberBand, copy };
const Case kCases[] = {Case::allEffectsPitch, Case::allEffects, Case::pitchOnly,
                       Case::bypass,          Case::rubberBand, Case::copy};

const char* caseName(Case c) {
  switch (c) {
    case Case::allEffectsPitch:
      return "Harmonova/all-effects-pitch-1.5";
    case Case::allEffects:
      return "Harmonova/all-effects-pitch-1";
    case Case::pitchOnly:
      return "Harmonova/effects-off-pitch-1.5";
    case Case::bypass:
      return "Harmonova/bypass";
    case Case::rubberBand:
      return "RubberBandR2/pitch-1.5";
    case Case::copy:
      return "memcpy";
  }
  return "";
}

// This string is both the registered name and the key into the reporter's values, for example
// "Chain/memcpy/44100". A change to the format must reach both uses, which it does as long as both
// call this function.
std::string benchName(Case c, double rate) {
  char name[96];
  std::snprintf(name, sizeof name, "Chain/%s/%.0f", caseName(c), rate);
  return name;
}

// The caller owns the engine and must pass it to HNDSPRelease. Bypass and pitchOnly both switch
// the effects off and differ only in the pitch ratio, 1 against 1.5; the two all-effects cases
// differ in the same way, so each pair shows the cost of the shift.
HNDSPEngine* makeEngine(Case c, double rate) {
  HNDSPEngine* engine = HNDSPCreate();
  const float gains[5] = {3, -2, 1.5f, -4, 2};
  if (c == Case::bypass || c == Case::pitchOnly) {
    HNDSPConfigurePitch(engine, 0, gains, 5, 0, 0, 0, 0, c == Case::pitchOnly ? 1.5f : 1.0f, 2);
  } else {
    const float pitch = c == Case::allEffectsPitch ? 1.5f : 1.0f;
    HNDSPConfigurePitch(engine, 1, gains, 5, -3, 0.4f, 0.3f, 1, pitch, 2);
  }
  HNDSPPrepare(engine, 2, kBlock, rate);
  return engine;
}

// kIsRate divides the value by the measured time when the run is reported. With 441000 frames at
// 44100 Hz the value is 10 s of audio; if they took 0.25 s, the factor shown is 40.
void countRealtime(benchmark::State& state, std::size_t frames, double rate) {
  // Seconds of audio per second of CPU time: the real-time factor.
  state.counters["xRealtime"] =
      benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsRate);
}

void BM_Engine(benchmark::State& state, Case c, double rate) {
  const Stereo source = input(rate);
  HNDSPEngine* engine = makeEngine(c, rate);
  // processBlocks runs the timed loop and returns the frame count, so it has finished before
  // countRealtime is entered.
  countRealtime(state, processBlocks(state, engine, source), rate);
  HNDSPRelease(engine);
}

void BM_RubberBand(benchmark::State& state, double rate) {
  using RubberBand::RubberBandStretcher;
  const Stereo source = input(rate);
  RubberBandStretcher stretcher(static_cast<std::size_t>(rate), 2,
                                RubberBandStretcher::OptionProcessRealTime |
                                    RubberBandStretcher::OptionThreadingNever |
                                    RubberBandStretcher::OptionEngineFaster,
                                1.0, 1.5);
  // The largest block is announced before the first process call, which lets the stretcher size
  // its buffers ahead of the timed loop.
  stretcher.setMaxProcessSize(kBlock);
  std::vector<float> left(8192), right(8192);
  float* outputs[2] = {left.data(), right.data()};
  std::size_t offset = 0, frames = 0;
  for (auto _ : state) {
    // Starts over when a whole block no longer fits. At 44.1 kHz the source has 88200 frames, so
    // 172 blocks of 512 are used and the last 136 frames are never read.
    if (offset + kBlock > source.left.size()) offset = 0;
    const float* inputs[2] = {source.left.data() + offset, source.right.data() + offset};
    stretcher.process(inputs, kBlock, false);
    // Drains everything that is ready, so output can't pile up in the stretcher from one iteration
    // to the next. One retrieve takes at most the 8192 frames the buffers hold, hence the loop;
    // the test for a positive count also keeps a negative result from being converted to a huge
    // size.
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      stretcher.retrieve(outputs, std::min<std::size_t>(available, left.size()));
    }
    benchmark::DoNotOptimize(left.data());
    offset += kBlock;
    frames += kBlock;
  }
  countRealtime(state, frames, rate);
}

void BM_Copy(benchmark::State& state, double rate) {
  const Stereo source = input(rate);
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t offset = 0, frames = 0;
  for (auto _ : state) {
    if (offset + kBlock > source.left.size()) offset = 0;
    std::memcpy(left.data(), source.left.data() + offset, kBlock * sizeof(float));
    std::memcpy(right.data(), source.right.data() + offset, kBlock * sizeof(float));
    // Nothing reads the copies, so the compiler could drop both memcpy calls; exposing the
    // pointers and clobbering memory forces the writes to happen.
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    offset += kBlock;
    frames += kBlock;
  }
  countRealtime(state, frames, rate);
}


void printSummary(const CounterReporter& reporter) {
  // A benchmark that did not run has no entry and yields NaN, which carries through the ratios and
  // is printed as such.
  const auto factor = [&](Case c, double rate) {
    const auto it = reporter.values.find(benchName(c, rate));
    return it == reporter.values.end() ? NAN : it->second;
  };
  std::printf("\nReal-time factors, stereo, one core (target: pitch on >= 40, bypass >= 1000)\n");
  for (double rate : kRates) {
    if (std::isnan(factor(Case::allEffectsPitch, rate))) continue;  // filtered out
    const double pitch = factor(Case::allEffectsPitch, rate);
    const double effects = factor(Case::allEffects, rate);
    const double bypass = factor(Case::bypass, rate);
    const double rubberBand = factor(Case::rubberBand, rate);
    const double copy = factor(Case::copy, rate);
    std::printf("  %.0f Hz\n", rate);
    std::printf("    all effects, pitch 1.5  %10.1fx  %s; / Rubber Band R2 pitch alone = %.2f\n",
                pitch, pitch >= 40 ? "meets 40x" : "BELOW 40x", pitch / rubberBand);
    std::printf("    all effects, pitch 1    %10.1fx\n", effects);
    std::printf("    effects off, pitch 1.5  %10.1fx\n", factor(Case::pitchOnly, rate));
    std::printf("    bypass                  %10.1fx  %s; / memcpy of the block = %.3f\n", bypass,
                bypass >= 1000 ? "meets 1000x" : "BELOW 1000x", bypass / copy);
    std::printf("    Rubber Band R2, 1.5     %10.1fx\n", rubberBand);
    std::printf("    memcpy                  %10.1fx\n", copy);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (double rate : kRates) {
    for (Case c : kCases) {
      const std::string name = benchName(c, rate);
      if (c == Case::rubberBand) {
        benchmark::RegisterBenchmark(name.c_str(), BM_RubberBand, rate);
      } else if (c == Case::copy) {
        benchmark::RegisterBenchmark(name.c_str(), BM_Copy, rate);
      } else {
        benchmark::RegisterBenchmark(name.c_str(), BM_Engine, c, rate);
      }
    }
  }
  // Initialize takes the library's own flags out of argv, so whatever is left afterwards is
  // unknown and ends the program before anything is measured.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter("xRealtime");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSummary(reporter);
  return 0;
}
