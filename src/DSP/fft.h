// Fast Fourier transforms of one power-of-two size N, in 64-bit floats: radix-4
// passes (two radix-2 stages each), with one radix-2 stage when log2 N is odd.
//
// The pitch shifter analyses real frames and synthesises real frames, so besides the
// plain complex transform this offers a real-input forward and a Hermitian-input
// inverse transform, each done as one complex transform of half the size. Twiddle
// factors and bit-reversal tables are built once in prepare(); the transforms then
// never allocate. One object is used by one thread at a time (the transforms share
// a scratch buffer).
#pragma once

#include <cstdint>
#include <vector>

namespace harmonova {

class FFT {
 public:
  // prepare()
  //
  // Builds the tables for size `n`, a power of two from 4 to 65536. Returns false
  // (and leaves the object empty) for any other size or when allocation fails.
  [[nodiscard]] bool prepare(std::uint32_t n);

  // Frees the tables; size() becomes 0.
  void release() noexcept;

  [[nodiscard]] std::uint32_t size() const noexcept { return size_; }

  // transform()
  //
  // In-place complex transform of `re` and `im` (N values each). Forward uses
  // e^(-2 pi i jk / N); the inverse uses e^(+2 pi i jk / N) and divides by N.
  // A no-op before prepare().
  void transform(double* re, double* im, bool inverse) const noexcept;

  // forwardReal()
  //
  // The forward transform of N real samples `input`: bins 0..N/2 into `re` and `im`
  // (N/2 + 1 values each; the other bins are the conjugates). `input` may not alias
  // the outputs.
  void forwardReal(const double* input, double* re, double* im) noexcept;

  // inverseReal()
  //
  // The inverse transform (divided by N) of the Hermitian spectrum whose bins 0..N/2
  // are `re` and `im`: N real samples into `output`. The imaginary parts of bins 0
  // and N/2 are ignored, as the real part of a full complex inverse ignores them.
  // `output` may not alias the inputs.
  void inverseReal(const double* re, const double* im, double* output) noexcept;

 private:
  void laterPasses(double* re, double* im, std::uint32_t n) const noexcept;
  void gatherFirstPass(const double* x, double* zr, double* zi) const noexcept;

  std::uint32_t size_ = 0;
  std::vector<double> cos_;  // cos(2 pi i / N), i < N
  std::vector<double> sin_;  // sin(2 pi i / N), i < N
  // Forward twiddles of the radix-4 passes after the first, quarter size 4, 16, ...
  // in turn: per pass of quarter size L, w^j, w^2j, w^3j (w = e^(-2 pi i / 4L),
  // j < L) as six arrays of L values (real and imaginary parts).
  std::vector<double> radix4Twiddles_;
  // Forward twiddles of a radix-2 stage of block size s, at offset s/2 - 1.
  std::vector<double> stageCos_;
  std::vector<double> stageSin_;
  // Bit reversal: swap pairs (i, reversed i with i smaller) for size N, and the
  // reversed index of each i for size N/2.
  std::vector<std::uint32_t> swaps_;
  std::vector<std::uint32_t> halfReverse_;
  std::vector<double> scratchRe_;  // N/2
  std::vector<double> scratchIm_;
};

}  // namespace harmonova
