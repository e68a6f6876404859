// The pitch shifter's FFT beside FFTW at the sizes the shifter uses (512 to 16384):
// the complex transform, the real-input forward and the Hermitian-input inverse, all
// in split (separate real and imaginary arrays) form on both sides, FFTW planned with
// FFTW_MEASURE. Prints FFTW's time over ours per case (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "DSP/fft.h"

namespace {

// Times one transform kind at a time, at power-of-two sizes, for the FFT under test and for FFTW.
// BM_Ours and BM_Fftw start from the same generated signals and do the same work per iteration for
// the complex kind, a forward and an inverse transform. CapturingReporter stores each time under
// its benchmark name, and main rebuilds those names after the run to print a table of ratios with
// one row per size and one column per kind.
enum class Kind { complex, realForward, realInverse };
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::complex: return "complex";
    case Kind::realForward: return "realForward";
    case Kind::realInverse: return "realInverse";
  }
  return "";
}

// A sine whose frequency rises from 0.37 to about 0.57 radians per sample over the n samples. It
// is deterministic, so both libraries get the same data. The products are evaluated from the left
// in double, so i * i is never formed as an integer.
std::vector<double> signal(std::size_t n, double scale) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = scale * std::sin(0.37 * i + 0.1 * i * i / n);
  return x;
}

void BM_Ours(benchmark::State& state, Kind kind) {
  const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
  harmonova::FFT fft;
  // The tables for size n must exist before any transform. On failure the benchmark is marked as
  // skipped and returns without entering the timed loop.
  if (!fft.prepare(n)) {
    state.SkipWithError("prepare failed");
    return;
  }
  std::vector<double> re = signal(n, 1.0), im = signal(n, 0.5), out = signal(n, 1.0);
  for (auto _ : state) {
    switch (kind) {
      case Kind::complex:
        // Forward then inverse keeps the data bounded; counted as two transforms.
        fft.transform(re.data(), im.data(), false);
        fft.transform(re.data(), im.data(), true);
        break;
      case Kind::realForward:
        // Here `out` is the real input and re and im receive the spectrum; in the inverse case
        // below the roles are reversed.
        fft.forwardReal(out.data(), re.data(), im.data());
        break;
      case Kind::realInverse:
        fft.inverseReal(re.data(), im.data(), out.data());
        break;
    }
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

void BM_Fftw(benchmark::State& state, Kind kind) {
  const int n = static_cast<int>(state.range(0));
  double* re = fftw_alloc_real(n);
  double* im = fftw_alloc_real(n);
  double* out = fftw_alloc_real(n);
  // Length n with an input and an output stride of 1, so the elements are contiguous. The plans
  // below pass 0 and nullptr for the loop dimensions, which means a single transform.
  fftw_iodim dim{n, 1, 1};
  fftw_plan forward = nullptr, backward = nullptr;
  switch (kind) {
    case Kind::complex:
      // The same arrays serve as input and output, so the transform runs in place.
      forward = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
      // FFTW's split-format inverse: the same transform with re and im swapped.
      backward = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, im, re, im, re, FFTW_MEASURE);
      break;
    case Kind::realForward:
      forward = fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, out, re, im, FFTW_MEASURE);
      break;
    case Kind::realInverse:
      // A complex-to-real transform may overwrite its input by default. Preserving it lets each
      // iteration start from the same spectrum.
      forward = fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, out,
                                             FFTW_MEASURE | FFTW_PRESERVE_INPUT);
      break;
  }
  // Planning with FFTW_MEASURE scribbles over the arrays: fill them afterwards.
  const std::vector<double> a = signal(n, 1.0), b = signal(n, 0.5);
  for (int i = 0; i < n; ++i) {
    re[i] = a[i];
    im[i] = b[i];
    out[i] = a[i];
  }
  const double scale = 1.0 / n;
  for (auto _ : state) {
    fftw_execute(forward);
    // Only the complex kind has a second plan. Without the scaling after it, the values would grow
    // by a factor of n in each iteration and soon overflow.
    if (backward) {
      fftw_execute(backward);
      for (int i = 0; i < n; ++i) {  // ours divides by N in the inverse
        re[i] *= scale;
        im[i] *= scale;
      }
    }
    benchmark::DoNotOptimize(re);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // The plans refer to the arrays, so they go first and the arrays after them.
  fftw_destroy_plan(forward);
  if (backward) fftw_destroy_plan(backward);
  fftw_free(out);
  fftw_free(im);
  fftw_free(re);
}

// Keeps the adjusted real time, which is per iteration, under the full benchmark name and still
// prints the usual console output. A later run with the same name replaces the earlier value.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Must reproduce the name the library forms from the registered name and the size argument, such
// as "Ours/realForward/1024". If the two drift apart, the table shows only dashes.
std::string name(const char* who, Kind kind, int n) {
  return std::string(who) + "/" + kindName(kind) + "/" + std::to_string(n);
}

}  // namespace

int main(int argc, char** argv) {
  const Kind kKinds[] = {Kind::complex, Kind::realForward, Kind::realInverse};
  for (Kind kind : kKinds) {
    // Doubling from 512 to 16384 gives six sizes, the same ones the table loop below steps
    // through.
    benchmark::RegisterBenchmark((std::string("Ours/") + kindName(kind)).c_str(), BM_Ours, kind)
        ->RangeMultiplier(2)
        ->Range(512, 16384);
    benchmark::RegisterBenchmark((std::string("FFTW/") + kindName(kind)).c_str(), BM_Fftw, kind)
        ->RangeMultiplier(2)
        ->Range(512, 16384);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nFFTW time / our time (above 1: ours is faster)\n  %-12s", "size");
  for (Kind kind : kKinds) std::printf(" %12s", kindName(kind));
  std::printf("\n");
  for (int n = 512; n <= 16384; n *= 2) {
    std::printf("  %-12d", n);
    for (Kind kind : kKinds) {
      const auto ours = reporter.times.find(name("Ours", kind, n));
      const auto fftw = reporter.times.find(name("FFTW", kind, n));
      // A filter on the command line can leave out either side, and no ratio can be formed then.
      if (ours == reporter.times.end() || fftw == reporter.times.end()) {
        std::printf(" %12s", "-");
      } else {
        // 3000 ns for FFTW against 2000 ns for ours prints 1.50. The complex kind times a pair of
        // transforms on both sides, so the pair cancels out of the ratio.
        std::printf(" %12.2f", fftw->second / ours->second);
      }
    }
    std::printf("\n");
  }
  // Frees FFTW's remaining planner data. This is valid only once every plan has been destroyed,
  // which BM_Fftw does before it returns.
  fftw_cleanup();
  return 0;
}
