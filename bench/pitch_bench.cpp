// The pitch shifter beside Rubber Band (both engines: R2 "faster" and R3 "finer", in
// real-time mode, one thread) and SoundTouch, shifting the same stereo 44.1 kHz input
// by the same ratios.
//
// Speed: frames of stereo input per second, processed in blocks of 512 frames.
// Accuracy: each shifter shifts steady sines and a harmonic tone for 5 s; from 1 s on,
// a Hann-windowed 65536-point spectrum of channel 0 gives the fundamental (the
// strongest peak within a semitone of the expected frequency, parabolic
// interpolation of the log magnitude), reported as the error in cents, and for the
// sines the tonal purity: the energy within 10 bins of the expected frequency over
// the rest of the spectrum, in dB.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "counter_reporter.h"
#include "stereo_blocks.h"
#include "DSP/pitch_core.h"

namespace {

// Puts four pitch shifters behind the Shifter interface so that one timed loop and one accuracy
// test serve them all. makeShifter builds the adapter for a Peer, and BM_PitchShift streams
// speedInput through it and reports frames per second. For accuracy, shiftWhole collects the
// output of a known tone, powerSpectrum transforms it, and measuredFrequency and tonalPurityDb
// judge the result. main runs the timed part first and then prints both summaries; the speed
// summary finds its figures by the names that benchName builds.
constexpr double kRate = 44100.0;
const double kRatios[] = {1.5, 0.75};

// A shifter under test: takes blocks of stereo input, appends its output.
class Shifter {
 public:
  // Shifters are deleted through a unique_ptr to this base, so the destructor must be virtual for
  // the adapters to release what they hold.
  virtual ~Shifter() = default;
  // The output is appended, never cleared here, and a call may add more or fewer frames than it
  // was given, since a shifter can hold input back. Callers pass kBlock frames; the adapters'
  // buffers and settings rely on blocks staying that small.
  virtual void process(const float* left, const float* right, std::size_t frames,
                       Stereo& out) = 0;
};

// Owns its handle from HNPitchCreate to HNPitchDestroy and feeds it frame by frame, so every input
// frame gives exactly one output frame.
class OurShifter final : public Shifter {
 public:
  explicit OurShifter(double ratio) : handle_(HNPitchCreate()) {
    HNPitchPrepare(handle_, 2, kRate);
    HNPitchConfigure(handle_, 1, ratio);
  }
  ~OurShifter() override { HNPitchDestroy(handle_); }
  void process(const float* left, const float* right, std::size_t frames, Stereo& out) override {
    for (std::size_t i = 0; i < frames; ++i) {
      const double in[2] = {left[i], right[i]};
      // The call fills both arrays, but only the shifted signal is compared, so the delayed one is
      // dropped.
      double delayed[2], shifted[2];
      HNPitchFrame(handle_, in, delayed, shifted);
      out.left.push_back(static_cast<float>(shifted[0]));
      out.right.push_back(static_cast<float>(shifted[1]));
    }
  }

 private:
  HNPitchShifter* handle_;
};

class RubberBandShifter final : public Shifter {
 public:
  RubberBandShifter(double ratio, bool finer)
      : stretcher_(static_cast<std::size_t>(kRate), 2,
                   RubberBand::RubberBandStretcher::OptionProcessRealTime |
                       RubberBand::RubberBandStretcher::OptionThreadingNever |
                       (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                              : RubberBand::RubberBandStretcher::OptionEngineFaster),
                   1.0, ratio),
        left_(8192),
        right_(8192) {
    // Blocks passed to process must not exceed this size, which holds because every caller sends
    // kBlock frames.
    stretcher_.setMaxProcessSize(kBlock);
  }
  void process(const float* left, const float* right, std::size_t frames, Stereo& out) override {
    const float* in[2] = {left, right};
    stretcher_.process(in, frames, false);
    float* buffers[2] = {left_.data(), right_.data()};
    // Reads until nothing is left, at most 8192 frames at a time. The positive test comes before
    // the conversion to size_t, so a negative count ends the loop instead of becoming a huge
    // length.
    for (int available = stretcher_.available(); available > 0;
         available = stretcher_.available()) {
      const std::size_t got =
          stretcher_.retrieve(buffers, std::min<std::size_t>(available, left_.size()));
      // Only the frames actually retrieved are appended; the rest of the buffer still holds older
      // output.
      out.left.insert(out.left.end(), left_.begin(), left_.begin() + got);
      out.right.insert(out.right.end(), right_.begin(), right_.begin() + got);
    }
  }

 private:
  RubberBand::RubberBandStretcher stretcher_;
  std::vector<float> left_, right_;
};

class SoundTouchShifter final : public Shifter {
 public:
  // Room for 8192 stereo frames, which is also the limit passed to receiveSamples. The two have to
  // change together.
  explicit SoundTouchShifter(double ratio) : interleaved_(2 * 8192) {
    touch_.setSampleRate(static_cast<unsigned>(kRate));
    touch_.setChannels(2);
    touch_.setPitch(ratio);
  }
  void process(const float* left, const float* right, std::size_t frames, Stereo& out) override {
    for (std::size_t i = 0; i < frames; ++i) {
      interleaved_[2 * i] = left[i];
      interleaved_[2 * i + 1] = right[i];
    }
    // The library takes the samples into its own queue, so the same buffer can receive the output
    // straight afterwards.
    touch_.putSamples(interleaved_.data(), static_cast<unsigned>(frames));
    // receiveSamples returns 0 once no output is ready, which for the first blocks may be at once.
    for (unsigned got = touch_.receiveSamples(interleaved_.data(), 8192); got > 0;
         got = touch_.receiveSamples(interleaved_.data(), 8192)) {
      for (unsigned i = 0; i < got; ++i) {
        out.left.push_back(interleaved_[2 * i]);
        out.right.push_back(interleaved_[2 * i + 1]);
      }
    }
  }

 private:
  soundtouch::SoundTouch touch_;
  std::vector<float> interleaved_;
};

enum class Peer { ours, rubberBandFaster, rubberBandFiner, soundTouch };
// The order sets the columns of the accuracy table, whose result arrays have four entries indexed
// by position here. A further peer needs those sizes and the loop bound raised as well.
const Peer kPeers[] = {Peer::ours, Peer::rubberBandFaster, Peer::rubberBandFiner,
                       Peer::soundTouch};

const char* peerName(Peer peer) {
  switch (peer) {
    case Peer::ours: return "Harmonova";
    case Peer::rubberBandFaster: return "RubberBandR2";
    case Peer::rubberBandFiner: return "RubberBandR3";
    case Peer::soundTouch: return "SoundTouch";
  }
  return "";
}

std::unique_ptr<Shifter> makeShifter(Peer peer, double ratio) {
  switch (peer) {
    case Peer::ours: return std::make_unique<OurShifter>(ratio);
    case Peer::rubberBandFaster: return std::make_unique<RubberBandShifter>(ratio, false);
    case Peer::rubberBandFiner: return std::make_unique<RubberBandShifter>(ratio, true);
    case Peer::soundTouch: return std::make_unique<SoundTouchShifter>(ratio);
  }
  // Reached only for a value outside the enumeration; the switch covers every named peer.
  return nullptr;
}

// Partials of `fundamental` with amplitudes 0.5 / h (one partial: a sine), slightly
// different phases on the right channel.
Stereo tone(double fundamental, int partials, double seconds) {
  const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  double norm = 0.0;
  // Dividing by the sum of 1/h keeps the peak at or below 0.5 for any number of partials. One
  // partial gives a norm of 1; eight give about 2.718, so the fundamental then has an amplitude of
  // about 0.184.
  for (int h = 1; h <= partials; ++h) norm += 1.0 / h;
  for (std::size_t i = 0; i < frames; ++i) {
    double l = 0.0, r = 0.0;
    for (int h = 1; h <= partials; ++h) {
      const double phase = 2 * std::numbers::pi * fundamental * h * i / kRate;
      l += std::sin(phase + 0.7 * h) / h;
      r += std::sin(phase + 0.9 * h) / h;
    }
    s.left[i] = static_cast<float>(0.5 * l / norm);
    s.right[i] = static_cast<float>(0.5 * r / norm);
  }
  return s;
}

// A music-like stereo second: a harmonic tone whose pitch glides, plus noise.
const Stereo& speedInput() {
  // The lambda runs once, on the first call, and every benchmark reads the same samples
  // afterwards, so making the signal is never timed.
  static const Stereo input = [] {
    Stereo s = tone(196.0, 8, 1.0);
    unsigned seed = 1;
    for (std::size_t i = 0; i < s.left.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The 24 bits left after the shift fit a float exactly. The result lies within 0.01 of zero
      // and goes into the channels with opposite signs.
      const float noise = 0.02f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
      const double vibrato = 1.0 + 0.05 * std::sin(2 * std::numbers::pi * 0.5 * i / kRate);
      const double glide = 0.2 * std::sin(2 * std::numbers::pi * 330.0 * i / kRate * vibrato);
      s.left[i] += noise + static_cast<float>(glide);
      s.right[i] -= noise;
    }
    return s;
  }();
  return input;
}

void BM_PitchShift(benchmark::State& state, Peer peer, double ratio) {
  const Stereo& input = speedInput();
  std::unique_ptr<Shifter> shifter = makeShifter(peer, ratio);
  Stereo out;
  // clear keeps the capacity, so appending a block's output in the timed loop needs no allocation
  // while it stays within 65536 frames.
  out.left.reserve(1 << 16);
  out.right.reserve(1 << 16);
  std::size_t offset = 0, frames = 0;
  for (auto _ : state) {
    // Jumps back to the start when no whole block is left: of 44100 frames, 86 blocks or 44032
    // frames are used. The shifter is not reset, so it hears one continuous stream with a seam at
    // each wrap.
    if (offset + kBlock > input.left.size()) offset = 0;
    out.left.clear();
    out.right.clear();
    shifter->process(input.left.data() + offset, input.right.data() + offset, kBlock, out);
    benchmark::DoNotOptimize(out.left.data());
    offset += kBlock;
    frames += kBlock;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames),
                                                  benchmark::Counter::kIsRate);
}

// Shifts `input` as a stream of 512-frame blocks and returns channel 0 of the output.
std::vector<float> shiftWhole(Peer peer, double ratio, const Stereo& input) {
  std::unique_ptr<Shifter> shifter = makeShifter(peer, ratio);
  Stereo out;
  // The shifter is never flushed, so output it still holds at the end is missing. A 5 s tone gives
  // 430 whole blocks or 220160 frames, well above the 109636 samples that powerSpectrum needs.
  for (std::size_t offset = 0; offset + kBlock <= input.left.size(); offset += kBlock) {
    shifter->process(input.left.data() + offset, input.right.data() + offset, kBlock, out);
  }
  return out.left;
}

constexpr std::size_t kSpectrumSize = 65536;

// |X|^2 of a Hann-windowed 65536-point spectrum of `signal` from 1 s on (bins 0
// to 32768), or nothing when the output is too short.
std::vector<double> powerSpectrum(const std::vector<float>& signal) {
  // Skipping the first 44100 samples keeps the shifter's delay and start-up out of the spectrum.
  const std::size_t start = static_cast<std::size_t>(kRate);
  if (signal.size() < start + kSpectrumSize) return {};
  double* in = fftw_alloc_real(kSpectrumSize);
  fftw_complex* spectrum = fftw_alloc_complex(kSpectrumSize / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(kSpectrumSize, in, spectrum, FFTW_ESTIMATE);
  for (std::size_t i = 0; i < kSpectrumSize; ++i) {
    // The window fades both ends to zero, because the tones rarely complete a whole number of
    // cycles in the frame and would otherwise leak across the spectrum. Dividing by the size and
    // not by size minus one makes it periodic, as suits a transform.
    in[i] = signal[start + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSpectrumSize));
  }
  fftw_execute(plan);
  // A real input of N samples has N/2 + 1 distinct bins. The power is left unscaled, since the
  // callers use only peak positions and ratios.
  std::vector<double> power(kSpectrumSize / 2 + 1);
  for (std::size_t k = 0; k < power.size(); ++k) {
    power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
  }
  // The values are already copied into the vector, so the plan and both arrays can go; memory from
  // fftw_alloc must be returned through fftw_free.
  fftw_destroy_plan(plan);
  fftw_free(spectrum);
  fftw_free(in);
  return power;
}

// Frequency of the strongest peak within a semitone of `expected` (parabolic
// interpolation of the log magnitude), or 0 without a spectrum.
double measuredFrequency(const std::vector<double>& power, double expected) {
  if (power.empty()) return 0.0;
  // The tiny addend keeps the logarithm finite for an empty bin. Halving the log of the power
  // gives the log of the magnitude.
  auto logMagnitude = [&](std::size_t k) { return 0.5 * std::log(power[k] + 1e-60); };
  const double binHz = kRate / kSpectrumSize;
  // 1.0595 is about one semitone. For 330 Hz and bins of 0.673 Hz the search runs from bin 462 to
  // bin 520. The expected frequency must be far enough from both ends of the spectrum that the
  // neighbours of the best bin exist.
  const std::size_t lo = static_cast<std::size_t>(expected / 1.0595 / binHz);
  const std::size_t hi = static_cast<std::size_t>(expected * 1.0595 / binHz) + 1;
  std::size_t best = lo;
  for (std::size_t k = lo; k <= hi; ++k) {
    if (logMagnitude(k) > logMagnitude(best)) best = k;
  }
  const double a = logMagnitude(best - 1), b = logMagnitude(best), c = logMagnitude(best + 1);
  // Vertex of the parabola through the three points, as a fraction of a bin. With a = 8, b = 10
  // and c = 9 it is 0.5 * -1 / -3, about 0.17, so the estimate moves towards the higher neighbour.
  const double offset = 0.5 * (a - c) / (a - 2 * b + c);
  return (best + offset) * binHz;
}

// Tonal purity of a shifted sine, in dB: the energy within 10 bins (6.7 Hz) of
// the expected frequency over all the rest above 20 Hz. NaN without a spectrum.
double tonalPurityDb(const std::vector<double>& power, double expected) {
  if (power.empty()) return NAN;
  const double binHz = kRate / kSpectrumSize;
  // Signed types let the distance from the centre go negative. For 330 Hz the centre is bin 490,
  // so bins 480 to 500 count as tone. A shift that misses by more than about 35 cents there puts
  // its peak into the rest and lowers the purity.
  const auto centre = static_cast<std::ptrdiff_t>(std::llround(expected / binHz));
  const auto lowest = static_cast<std::ptrdiff_t>(20.0 / binHz);
  double tone = 0.0, rest = 0.0;
  for (std::ptrdiff_t k = lowest; k < static_cast<std::ptrdiff_t>(power.size()); ++k) {
    (std::abs(k - centre) <= 10 ? tone : rest) += power[static_cast<std::size_t>(k)];
  }
  // The floor avoids a division by zero when the rest of the spectrum is empty.
  return 10 * std::log10(tone / std::max(rest, 1e-300));
}

// Serves as registered name and as lookup key, for example "PitchShift/SoundTouch/0.75". Two
// decimals are enough to tell the ratios in kRatios apart; ratios closer than that would share a
// name.
std::string benchName(Peer peer, double ratio) {
  char name[64];
  std::snprintf(name, sizeof name, "PitchShift/%s/%.2f", peerName(peer), ratio);
  return name;
}

void printSpeedSummary(const CounterReporter& reporter) {
  std::printf("\nSpeed (stereo frames per second; ours / peer > 1 means we are faster)\n");
  for (double ratio : kRatios) {
    const auto ours = reporter.values.find(benchName(Peer::ours, ratio));
    // Without our own figure there is nothing to compare, so the ratio is left out; a missing peer
    // below drops only its own row.
    if (ours == reporter.values.end()) continue;
    std::printf("  ratio %.2f: Harmonova %.3g frames/s\n", ratio, ours->second);
    for (Peer peer : kPeers) {
      if (peer == Peer::ours) continue;
      const auto it = reporter.values.find(benchName(peer, ratio));
      if (it == reporter.values.end()) continue;
      std::printf("    %-13s %.3g frames/s   ours / peer = %.2f\n", peerName(peer), it->second,
                  ours->second / it->second);
    }
  }
}

void printAccuracySummary() {
  struct Signal {
    const char* name;
    double fundamental;
    int partials;
  };
  const Signal kSignals[] = {{"sine 220 Hz", 220.0, 1},
                             {"sine 440 Hz", 440.0, 1},
                             {"sine 1000 Hz", 1000.0, 1},
                             {"sine 2500 Hz", 2500.0, 1},
                             {"harmonic 196 Hz x8", 196.0, 8}};
  std::printf("\nPitch error of the output's fundamental, cents (|error|, lower is better),\n"
              "and for the sines the tonal purity, dB (higher is better)\n");
  std::printf("  %-20s %-6s", "signal", "ratio");
  for (Peer peer : kPeers) std::printf(" %13s", peerName(peer));
  std::printf("\n");
  double worst[4] = {0, 0, 0, 0};
  // Starting from infinity lets the first measured purity replace it.
  double purest[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
  for (const Signal& s : kSignals) {
    const Stereo input = tone(s.fundamental, s.partials, 5.0);
    for (double ratio : kRatios) {
      const double expected = s.fundamental * ratio;
      double purity[4];
      std::printf("  %-20s %-6.2f", s.name, ratio);
      for (std::size_t p = 0; p < 4; ++p) {
        // Each cell of the table shifts the whole 5 s tone with a newly made shifter, so no state
        // carries over between signals or ratios.
        const std::vector<double> power = powerSpectrum(shiftWhole(kPeers[p], ratio, input));
        const double got = measuredFrequency(power, expected);
        // 100 cents are a semitone: 330.1 Hz where 330 Hz is expected gives about 0.52 cents. A
        // frequency of 0 means the output was too short, and the cell shows NaN.
        const double cents = got > 0 ? 1200.0 * std::log2(got / expected) : NAN;
        // A NaN compares false and, as second argument, leaves the earlier maximum in place; the
        // minimum for the purity behaves the same way.
        worst[p] = std::max(worst[p], std::abs(cents));
        purity[p] = tonalPurityDb(power, expected);
        // With eight partials the other seven would count as impurity, so only the sines enter
        // this figure and get a purity row.
        if (s.partials == 1) purest[p] = std::min(purest[p], purity[p]);
        std::printf(" %13.3f", cents);
      }
      std::printf("\n");
      if (s.partials != 1) continue;
      std::printf("  %-20s %-6s", "  purity, dB", "");
      for (double d : purity) std::printf(" %13.1f", d);
      std::printf("\n");
    }
  }
  std::printf("  %-27s", "worst |error|, cents");
  for (double w : worst) std::printf(" %13.3f", w);
  std::printf("\n  %-27s", "lowest purity, dB");
  for (double d : purest) std::printf(" %13.1f", d);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (Peer peer : kPeers) {
    for (double ratio : kRatios) {
      benchmark::RegisterBenchmark(benchName(peer, ratio).c_str(), BM_PitchShift, peer, ratio);
    }
  }
  // Flags such as a filter are read here, before the run that obeys them. They limit only the
  // timed part; the accuracy summary is computed in full every time.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CounterReporter reporter("frames/s");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  printSpeedSummary(reporter);
  printAccuracySummary();
  return 0;
}
