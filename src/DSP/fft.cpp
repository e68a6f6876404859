#include "DSP/fft.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <utility>

// The butterfly loops touch four disjoint quarters of one array; tell GCC so, or it
// gives up on vectorising them.
#if defined(__GNUC__) && !defined(__clang__)
#define HN_DISJOINT_LOOP _Pragma("GCC ivdep")
#else
#define HN_DISJOINT_LOOP
#endif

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

// x_lower, x_upper <- x_lower + w x_upper, x_lower - w x_upper.
inline void butterfly(double& lowRe, double& lowIm, double& upRe, double& upIm, double wr,
                      double wi) {
  const double tr = wr * upRe - wi * upIm;
  const double ti = wr * upIm + wi * upRe;
  upRe = lowRe - tr;
  upIm = lowIm - ti;
  lowRe = lowRe + tr;
  lowIm = lowIm + ti;
}

std::uint32_t bitsOf(std::uint32_t n) {
  std::uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  return bits;
}

// The stage of block size 2: the only twiddle is 1.
void firstStage(double* re, double* im, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; i += 2) {
    const double lr = re[i], li = im[i], ur = re[i + 1], ui = im[i + 1];
    re[i] = lr + ur;
    im[i] = li + ui;
    re[i + 1] = lr - ur;
    im[i + 1] = li - ui;
  }
}

std::vector<std::uint32_t> reversedIndices(std::uint32_t n) {
  const std::uint32_t bits = bitsOf(n);
  std::vector<std::uint32_t> reversed(n);
  for (std::uint32_t i = 0; i < n; ++i) reversed[i] = reverseBits(i, bits);
  return reversed;
}

std::vector<std::uint32_t> swapPairs(std::uint32_t n) {
  const std::uint32_t bits = bitsOf(n);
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
    halfReverse_ = reversedIndices(n / 2);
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
  halfReverse_ = {};
  scratchRe_ = {};
  scratchIm_ = {};
}

// Radix-2 decimation in time. Every butterfly computes exactly what the textbook
// loop does (t = w x upper; upper = lower - t; lower = lower + t); only the order
// of the butterflies differs: two stages per pass, blocks outside and contiguous
// twiddle tables inside. This runs the stages of block size 4 to n, after the
// bit-reversal permutation and the stage of block size 2.
void FFT::laterStages(double* re, double* im, std::uint32_t n, bool inverse) const noexcept {
  const double sign = inverse ? 1.0 : -1.0;
  std::uint32_t s = 4;
  for (; 2 * s <= n; s *= 4) fusedStages(re, im, n, s, sign);
  if (s <= n) singleStage(re, im, n, s, sign);
}

// One radix-2 stage of block size s.
void FFT::singleStage(double* re, double* im, std::uint32_t n, std::uint32_t s,
                      double sign) const noexcept {
  const std::uint32_t half = s / 2;
  const double* __restrict wc = stageCos_.data() + (half - 1);
  const double* __restrict ws = stageSin_.data() + (half - 1);
  for (std::uint32_t base = 0; base < n; base += s) {
    double* __restrict lr = re + base;
    double* __restrict li = im + base;
    double* __restrict ur = re + base + half;
    double* __restrict ui = im + base + half;
    HN_DISJOINT_LOOP
    for (std::uint32_t j = 0; j < half; ++j) {
      butterfly(lr[j], li[j], ur[j], ui[j], wc[j], sign * ws[j]);
    }
  }
}

// The radix-2 stages of block sizes s and 2s in one pass: each group of four values
// goes through the same four butterflies, with the same twiddles, as in two passes,
// so the results are the same; the data is read and written once instead of twice.
void FFT::fusedStages(double* re, double* im, std::uint32_t n, std::uint32_t s,
                      double sign) const noexcept {
  const std::uint32_t q = s / 2;
  const double* __restrict c1 = stageCos_.data() + (q - 1);
  const double* __restrict s1 = stageSin_.data() + (q - 1);
  const double* __restrict c2 = stageCos_.data() + (s - 1);
  const double* __restrict s2 = stageSin_.data() + (s - 1);
  for (std::uint32_t base = 0; base < n; base += 2 * s) {
    double* __restrict pr = re + base;
    double* __restrict pi = im + base;
    double* __restrict qr = re + base + q;
    double* __restrict qi = im + base + q;
    double* __restrict rr = re + base + s;
    double* __restrict ri = im + base + s;
    double* __restrict tr = re + base + s + q;
    double* __restrict ti = im + base + s + q;
    HN_DISJOINT_LOOP
    for (std::uint32_t j = 0; j < q; ++j) {
      double ar = pr[j], ai = pi[j], br = qr[j], bi = qi[j];
      double cr = rr[j], ci = ri[j], dr = tr[j], di = ti[j];
      const double w1r = c1[j], w1i = sign * s1[j];
      butterfly(ar, ai, br, bi, w1r, w1i);
      butterfly(cr, ci, dr, di, w1r, w1i);
      butterfly(ar, ai, cr, ci, c2[j], sign * s2[j]);
      butterfly(br, bi, dr, di, c2[j + q], sign * s2[j + q]);
      pr[j] = ar;
      pi[j] = ai;
      qr[j] = br;
      qi[j] = bi;
      rr[j] = cr;
      ri[j] = ci;
      tr[j] = dr;
      ti[j] = di;
    }
  }
}

void FFT::transform(double* re, double* im, bool inverse) const noexcept {
  if (size_ == 0) return;
  for (std::size_t i = 0; i < swaps_.size(); i += 2) {
    std::swap(re[swaps_[i]], re[swaps_[i + 1]]);
    std::swap(im[swaps_[i]], im[swaps_[i + 1]]);
  }
  firstStage(re, im, size_);
  laterStages(re, im, size_, inverse);
  if (!inverse) return;
  const double scale = 1.0 / size_;  // exact: N is a power of two
  for (std::uint32_t i = 0; i < size_; ++i) {
    re[i] *= scale;
    im[i] *= scale;
  }
}

// Even samples as real parts, odd samples as imaginary parts, one transform of N/2,
// then the two interleaved half spectra are separated and combined. The first pass
// reads the samples in bit-reversed order and does the stage of block size 2 on the
// way: position 2t holds element rev(2t), position 2t + 1 element rev(2t) + N/4.
void FFT::forwardReal(const double* input, double* re, double* im) noexcept {
  if (size_ == 0) return;
  const std::uint32_t m = size_ / 2;
  double* zr = scratchRe_.data();
  double* zi = scratchIm_.data();
  for (std::uint32_t t = 0; t < m; t += 2) {
    const std::uint32_t r = halfReverse_[t];
    const double ar = input[2 * r], ai = input[2 * r + 1];
    const double br = input[2 * r + m], bi = input[2 * r + m + 1];
    zr[t] = ar + br;
    zi[t] = ai + bi;
    zr[t + 1] = ar - br;
    zi[t + 1] = ai - bi;
  }
  laterStages(zr, zi, m, false);
  re[0] = zr[0] + zi[0];
  im[0] = 0.0;
  re[m] = zr[0] - zi[0];
  im[m] = 0.0;
  // Bins k and m - k come from the same two values of the half-size spectrum.
  auto combine = [&](std::uint32_t k, std::uint32_t mirror) {
    const double ar = zr[k], ai = zi[k], br = zr[mirror], bi = zi[mirror];
    const double evenRe = 0.5 * (ar + br), evenIm = 0.5 * (ai - bi);
    const double oddRe = 0.5 * (ai + bi), oddIm = 0.5 * (br - ar);
    const double c = cos_[k], s = sin_[k];
    re[k] = evenRe + c * oddRe + s * oddIm;
    im[k] = evenIm + c * oddIm - s * oddRe;
  };
  for (std::uint32_t k = 1; k < m - k; ++k) {
    combine(k, m - k);
    combine(m - k, k);
  }
  combine(m / 2, m / 2);
}

// The reverse of forwardReal: rebuild the half-size spectrum of (even + i odd) in
// bit-reversed order, one inverse transform of N/2, then scale once by 1/N (the
// factors 1/2 folded in).
void FFT::inverseReal(const double* re, const double* im, double* output) noexcept {
  if (size_ == 0) return;
  const std::uint32_t m = size_ / 2;
  const std::uint32_t* reverse = halfReverse_.data();
  double* zr = scratchRe_.data();
  double* zi = scratchIm_.data();
  zr[0] = re[0] + re[m];
  zi[0] = re[0] - re[m];
  auto split = [&](std::uint32_t k, std::uint32_t mirror) {
    const double xr = re[k], xi = im[k], mr = re[mirror], mi = im[mirror];
    const double evenRe = xr + mr, evenIm = xi - mi;
    const double dr = xr - mr, di = xi + mi;
    const double c = cos_[k], s = sin_[k];
    const double oddRe = dr * c - di * s, oddIm = dr * s + di * c;
    zr[reverse[k]] = evenRe - oddIm;
    zi[reverse[k]] = evenIm + oddRe;
  };
  for (std::uint32_t k = 1; k < m - k; ++k) {
    split(k, m - k);
    split(m - k, k);
  }
  split(m / 2, m / 2);
  firstStage(zr, zi, m);
  laterStages(zr, zi, m, true);
  const double scale = 1.0 / size_;
  for (std::uint32_t i = 0; i < m; ++i) {
    output[2 * i] = zr[i] * scale;
    output[2 * i + 1] = zi[i] * scale;
  }
}

}  // namespace harmonova
