#include "DSP/fft.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

namespace harmonova {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) {
  std::uint32_t reversed = 0;
  for (std::uint32_t b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | ((value >> b) & 1u);
  }
  return reversed;
}

std::vector<std::uint32_t> swapPairs(std::uint32_t n) {
  std::uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  std::vector<std::uint32_t> pairs;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t r = reverseBits(i, bits);
    if (i < r) {
      pairs.push_back(i);
      pairs.push_back(r);
    }
  }
  return pairs;
}

}  // namespace

bool FFT::prepare(std::uint32_t n) {
  release();
  if (n < 4 || n > 65536 || (n & (n - 1)) != 0) return false;
  try {
    cos_.resize(n);
    sin_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      cos_[i] = std::cos(kTwoPi * i / n);
      sin_[i] = std::sin(kTwoPi * i / n);
    }
    stageCos_.resize(n - 1);
    stageSin_.resize(n - 1);
    for (std::uint32_t s = 2; s <= n; s *= 2) {
      const std::uint32_t half = s / 2;
      for (std::uint32_t j = 0; j < half; ++j) {
        stageCos_[half - 1 + j] = cos_[j * (n / s)];
        stageSin_[half - 1 + j] = sin_[j * (n / s)];
      }
    }
    swaps_ = swapPairs(n);
    halfSwaps_ = swapPairs(n / 2);
    scratchRe_.resize(n / 2);
    scratchIm_.resize(n / 2);
  } catch (const std::bad_alloc&) {
    release();
    return false;
  }
  size_ = n;
  return true;
}

void FFT::release() noexcept {
  size_ = 0;
  cos_ = {};
  sin_ = {};
  stageCos_ = {};
  stageSin_ = {};
  swaps_ = {};
  halfSwaps_ = {};
  scratchRe_ = {};
  scratchIm_ = {};
}

// Radix-2 decimation in time. Every butterfly computes exactly what the textbook
// loop does (t = w x upper; upper = lower - t; lower = lower + t); only the order
// of the butterflies differs: per stage, blocks outside and a contiguous twiddle
// table inside, so the inner loop vectorises.
void FFT::complexInPlace(double* __restrict re, double* __restrict im, std::uint32_t n,
                         const std::vector<std::uint32_t>& swaps,
                         bool inverse) const noexcept {
  for (std::size_t i = 0; i < swaps.size(); i += 2) {
    const std::uint32_t a = swaps[i];
    const std::uint32_t b = swaps[i + 1];
    std::swap(re[a], re[b]);
    std::swap(im[a], im[b]);
  }
  // Block size 2: the only twiddle is 1.
  for (std::uint32_t i = 0; i < n; i += 2) {
    const double lr = re[i], li = im[i], ur = re[i + 1], ui = im[i + 1];
    re[i] = lr + ur;
    im[i] = li + ui;
    re[i + 1] = lr - ur;
    im[i + 1] = li - ui;
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (std::uint32_t s = 4; s <= n; s *= 2) {
    const std::uint32_t half = s / 2;
    const double* __restrict wc = stageCos_.data() + (half - 1);
    const double* __restrict ws = stageSin_.data() + (half - 1);
    for (std::uint32_t base = 0; base < n; base += s) {
      double* __restrict lowRe = re + base;
      double* __restrict lowIm = im + base;
      double* __restrict upRe = re + base + half;
      double* __restrict upIm = im + base + half;
      for (std::uint32_t j = 0; j < half; ++j) {
        const double wr = wc[j];
        const double wi = sign * ws[j];
        const double tr = wr * upRe[j] - wi * upIm[j];
        const double ti = wr * upIm[j] + wi * upRe[j];
        const double lr = lowRe[j], li = lowIm[j];
        upRe[j] = lr - tr;
        upIm[j] = li - ti;
        lowRe[j] = lr + tr;
        lowIm[j] = li + ti;
      }
    }
  }
}

void FFT::transform(double* re, double* im, bool inverse) const noexcept {
  if (size_ == 0) return;
  complexInPlace(re, im, size_, swaps_, inverse);
  if (!inverse) return;
  const double scale = 1.0 / size_;  // exact: N is a power of two
  for (std::uint32_t i = 0; i < size_; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
}

// Even samples as real parts, odd samples as imaginary parts, one transform of N/2,
// then the two interleaved half spectra are separated and combined.
void FFT::forwardReal(const double* input, double* re, double* im) noexcept {
  if (size_ == 0) return;
  const std::uint32_t m = size_ / 2;
  double* zr = scratchRe_.data();
  double* zi = scratchIm_.data();
  for (std::uint32_t i = 0; i < m; ++i) {
    zr[i] = input[2 * i];
    zi[i] = input[2 * i + 1];
  }
  complexInPlace(zr, zi, m, halfSwaps_, false);
  re[0] = zr[0] + zi[0];
  im[0] = 0.0;
  re[m] = zr[0] - zi[0];
  im[m] = 0.0;
  for (std::uint32_t k = 1; k < m; ++k) {
    const double ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
    const double evenRe = 0.5 * (ar + br), evenIm = 0.5 * (ai - bi);
    const double oddRe = 0.5 * (ai + bi), oddIm = 0.5 * (br - ar);
    const double c = cos_[k], s = sin_[k];
    re[k] = evenRe + c * oddRe + s * oddIm;
    im[k] = evenIm + c * oddIm - s * oddRe;
  }
}

// The reverse of forwardReal: rebuild the half-size spectrum of (even + i odd), one
// inverse transform of N/2, then scale once by 1/N (the factors 1/2 folded in).
void FFT::inverseReal(const double* re, const double* im, double* output) noexcept {
  if (size_ == 0) return;
  const std::uint32_t m = size_ / 2;
  double* zr = scratchRe_.data();
  double* zi = scratchIm_.data();
  zr[0] = re[0] + re[m];
  zi[0] = re[0] - re[m];
  for (std::uint32_t k = 1; k < m; ++k) {
    const double xr = re[k], xi = im[k], mr = re[m - k], mi = im[m - k];
    const double evenRe = xr + mr, evenIm = xi - mi;
    const double dr = xr - mr, di = xi + mi;
    const double c = cos_[k], s = sin_[k];
    const double oddRe = dr * c - di * s, oddIm = dr * s + di * c;
    zr[k] = evenRe - oddIm;
    zi[k] = evenIm + oddRe;
  }
  complexInPlace(zr, zi, m, halfSwaps_, true);
  const double scale = 1.0 / size_;
  for (std::uint32_t i = 0; i < m; ++i) {
    output[2 * i] = zr[i] * scale;
    output[2 * i + 1] = zi[i] * scale;
  }
}

}  // namespace harmonova
