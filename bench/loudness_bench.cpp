// The engine's loudness measurement beside libebur128 (integrated loudness,
// mode I), on steady stereo signals.
//
// Agreement: each signal runs 10 s through both; the difference of their
// integrated loudness in LU. On steady signals the engine's consecutive 0.4 s
// blocks and libebur128's 75 % overlapping ones see the same mean square.
// Speed: stereo frames per second in blocks of 512. The engine runs with only
// the normaliser doing work (effects on, flat, no reverb or echo, pitch 1), so
// its figure also carries the flat equaliser sections and the limiter.
#include <benchmark/benchmark.h>
#include <ebur128.h>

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

// Measures the same signals with the engine and with libebur128, once for speed and once for
// agreement. The speed benchmarks share the noise from speedInput and leave their frame rates in
// CounterReporter, from which main derives the ratios and the cost of the normaliser.
// printAgreement then passes longer signals through ourLoudness and peerLoudness, which measure
// the same frames. The signal generators use fixed seeds and phases, so the inputs repeat from run
// to run.
constexpr double kRate = 48000.0;

Stereo sine(double hz, double dbfs, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  // The level sets the peak, not the RMS: -20 dBFS gives an amplitude of 0.1, whose RMS is about 3
  // dB lower. pinkNoise scales by RMS instead, so equal figures don't mean equal loudness.
  const double amplitude = std::pow(10.0, dbfs / 20.0);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2 * std::numbers::pi * hz * i / kRate;
    s.left[i] = static_cast<float>(amplitude * std::sin(phase));
    // The shift of 0.5 radians makes the channels differ while each keeps the same level.
    s.right[i] = static_cast<float>(amplitude * std::sin(phase + 0.5));
  }
  return s;
}

// Pink-ish noise: white noise through Paul Kellett's economy 1/f filter,
// different per channel, scaled to about `dbfs` RMS.
Stereo pinkNoise(double dbfs, double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  unsigned seed = 12345;
  // Maps the upper 24 bits of the generator to [-1, 1). The seed is captured by reference and runs
  // on from the left channel into the right, which is why the two get different noise.
  const auto white = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  for (std::vector<float>* channel : {&s.left, &s.right}) {
    // Filter memory and energy sum start afresh for each channel, so each one is scaled by its own
    // measured RMS.
    double b0 = 0, b1 = 0, b2 = 0;
    double sum = 0;
    std::vector<double> raw(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      const double w = white();
      b0 = 0.99765 * b0 + w * 0.0990460;
      b1 = 0.96300 * b1 + w * 0.2965164;
      b2 = 0.57000 * b2 + w * 1.0526913;
      raw[i] = b0 + b1 + b2 + w * 0.1848;
      sum += raw[i] * raw[i];
    }
    // Target RMS over measured RMS. The sum is complete only after the whole channel is filtered,
    // so scaling takes a second pass over the raw samples.
    const double scale = std::pow(10.0, dbfs / 20.0) / std::sqrt(sum / frames);
    for (std::size_t i = 0; i < frames; ++i) (*channel)[i] = static_cast<float>(raw[i] * scale);
  }
  return s;
}

// Effects on and flat; `normalization` 0 gives the same chain without the
// normaliser, whose own cost is the difference.
HNDSPEngine* measuringEngine(std::uint32_t normalization = 1) {
  // The caller owns the engine and must pass it to HNDSPRelease.
  HNDSPEngine* engine = HNDSPCreate();
  const float flat[5] = {0, 0, 0, 0, 0};
  HNDSPConfigurePitch(engine, 1, flat, 5, 0, 0, 0, normalization, 1.0f, 2);
  HNDSPPrepare(engine, 2, kBlock, kRate);
  return engine;
}

// Works on scratch copies of each block, which leaves the signal unchanged for peerLoudness. Only
// whole blocks are processed: of 480000 frames, 937 blocks or 479744 frames are measured.
double ourLoudness(const Stereo& signal) {
  HNDSPEngine* engine = measuringEngine();
  std::vector<float> left(kBlock), right(kBlock);
  for (std::size_t at = 0; at + kBlock <= signal.left.size(); at += kBlock) {
    std::memcpy(left.data(), signal.left.data() + at, kBlock * sizeof(float));
    std::memcpy(right.data(), signal.right.data() + at, kBlock * sizeof(float));
    HNDSPProcess(engine, left.data(), right.data(), kBlock, 1);
  }
  // The reading has to be taken before the engine is released.
  const double loudness = HNDSPReadMetrics(engine).loudnessDb;
  HNDSPRelease(engine);
  return loudness;
}

std::vector<float> interleave(const Stereo& s, std::size_t from, std::size_t frames) {
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = s.left[from + i];
    out[2 * i + 1] = s.right[from + i];
  }
  return out;
}

double peerLoudness(const Stereo& signal) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
  // Rounds down to whole blocks so that both meters see the same frames; 480000 becomes 479744, as
  // in ourLoudness.
  const std::size_t frames = signal.left.size() / kBlock * kBlock;
  const std::vector<float> interleaved = interleave(signal, 0, frames);
  ebur128_add_frames_float(state, interleaved.data(), frames);
  // Stays at minus infinity if the library call doesn't write a result.
  double loudness = -HUGE_VAL;
  ebur128_loudness_global(state, &loudness);
  ebur128_destroy(&state);
  return loudness;
}

// Built on the first call and kept until the program ends, so the benchmarks can hold a reference
// to it and all measure the same noise.
const Stereo& speedInput() {
  static const Stereo input = pinkNoise(-20, 2.0);
  return input;
}

void countFrames(benchmark::State& state, std::size_t frames) {
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Ours(benchmark::State& state, std::uint32_t normalization) {
  const Stereo& source = speedInput();
  HNDSPEngine* engine = measuringEngine(normalization);
  countFrames(state, processBlocks(state, engine, source));
  HNDSPRelease(engine);
}

void BM_Peer(benchmark::State& state) {
  const Stereo& source = speedInput();
  const std::vector<float> interleaved = interleave(source, 0, source.left.size());
  ebur128_state* ebur = ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I);
  std::size_t offset = 0, frames = 0;
  for (auto _ : state) {
    if (offset + kBlock > source.left.size()) offset = 0;
    // The offset counts frames, and each frame is two interleaved floats, hence the factor of 2.
    // The length argument is in frames per channel, not in floats.
    ebur128_add_frames_float(ebur, interleaved.data() + 2 * offset, kBlock);
    offset += kBlock;
    frames += kBlock;
  }
  // Reading the integrated result comes after the loop, so the timing covers only the feeding of
  // frames.
  double loudness = 0;
  ebur128_loudness_global(ebur, &loudness);
  benchmark::DoNotOptimize(loudness);
  ebur128_destroy(&ebur);
  countFrames(state, frames);
}


void printAgreement() {
  struct Signal {
    const char* name;
    Stereo samples;
  };
  const Signal signals[] = {
      {"sine 100 Hz, -20 dBFS", sine(100, -20, 10)},
      {"sine 1 kHz, -20 dBFS", sine(1000, -20, 10)},
      {"sine 1 kHz, -40 dBFS", sine(1000, -40, 10)},
      {"sine 5 kHz, -12 dBFS", sine(5000, -12, 10)},
      {"sine 10 kHz, -20 dBFS", sine(10000, -20, 10)},
      {"pink-ish noise, -20 dBFS", pinkNoise(-20, 10)},
      {"pink-ish noise, -30 dBFS", pinkNoise(-30, 10)},
  };
  std::printf(
      "\nIntegrated loudness, LUFS (ours - libebur128 in LU; |difference| lower is better)\n");
  double worst = 0;
  for (const Signal& s : signals) {
    const double ours = ourLoudness(s.samples);
    const double peer = peerLoudness(s.samples);
    // Collects the largest deviation in either direction, while the table keeps the sign: a
    // positive difference means the engine reads louder.
    worst = std::max(worst, std::fabs(ours - peer));
    std::printf("  %-26s ours %8.3f  libebur128 %8.3f  difference %+.4f LU\n", s.name, ours, peer,
                ours - peer);
  }
  std::printf("  worst |difference| %.4f LU\n", worst);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Loudness/Harmonova/engine-normaliser", BM_Ours, 1u);
  benchmark::RegisterBenchmark("Loudness/Harmonova/engine-without-normaliser", BM_Ours, 0u);
  benchmark::RegisterBenchmark("Loudness/libebur128/mode-I", BM_Peer);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter("frames/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Looking up a missing name inserts 0, so a benchmark excluded by a filter gives 0 and fails the
  // tests below. These strings must match the registered names exactly.
  const double ours = reporter.values["Loudness/Harmonova/engine-normaliser"];
  const double without = reporter.values["Loudness/Harmonova/engine-without-normaliser"];
  const double peer = reporter.values["Loudness/libebur128/mode-I"];
  if (ours > 0 && peer > 0) {
    std::printf("\nSpeed, stereo frames per second (ours / peer > 1 means we are faster)\n");
    std::printf("  engine with the normaliser   %.3g   ours / libebur128 = %.2f\n", ours,
                ours / peer);
    // Only a faster run without the normaliser leaves a positive time difference; noise in the
    // timings could turn it round.
    if (without > ours) {
      // Time per frame of the normaliser alone: the difference of the two runs.
      const double alone = 1.0 / (1.0 / ours - 1.0 / without);
      std::printf("  normaliser alone (estimate)  %.3g   ours / libebur128 = %.2f\n", alone,
                  alone / peer);
    }
    std::printf("  libebur128 mode I            %.3g\n", peer);
  }
  // Runs whatever the benchmark filter selected, since it does its own measuring.
  printAgreement();
  return 0;
}
