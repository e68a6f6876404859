#include "DSP/fft.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <utility>

#include "DSP/vector_loops.h"

namespace harmonova {
namespace {


std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) {
  std::uint32_t reversed = 0;
  for (std::uint32_t b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | ((value >> b) & 1u);
  }
  return reversed;
}

std::uint32_t bitsOf(std::uint32_t n) {
  std::uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  return bits;
}

// One radix-4 butterfly, in place: a, b, c, d are the values at offsets 0, L, 2L, 3L
// of a block of 4L, b, c, d already multiplied by their twiddles w^2j, w^j, w^3j.
// The same as two radix-2 stages (block sizes 2L, 4L) up to rounding, with one
// complex multiplication fewer.
inline void radix4(double& ar, double& ai, double& br, double& bi, double& cr, double& ci,
                   double& dr, double& di) {
  const double sr = ar + br, si = ai + bi, tr = ar - br, ti = ai - bi;
  const double ur = cr + dr, ui = ci + di, vr = cr - dr, vi = ci - di;
  ar = sr + ur;
  ai = si + ui;
  cr = sr - ur;
  ci = si - ui;
  // (t, v) through a butterfly with twiddle -i.
  br = tr + vi;
  bi = ti - vr;
  dr = tr - vi;
  di = ti + vr;
}

// The stages of block sizes 2 and 4 (twiddles 1 and -i), or for n = 2 the first.
void firstPass(double* re, double* im, std::uint32_t n) {
  if (n == 2) {
    const double ar = re[0], ai = im[0];
    re[0] = ar + re[1];
    im[0] = ai + im[1];
    re[1] = ar - re[1];
    im[1] = ai - im[1];
    return;
  }
  for (std::uint32_t i = 0; i < n; i += 4) {
    radix4(re[i], im[i], re[i + 1], im[i + 1], re[i + 2], im[i + 2], re[i + 3], im[i + 3]);
  }
}

// See radix4Twiddles_. Every twiddle is a table value, e^(-2 pi i k / N).
std::vector<double> radix4Table(const std::vector<double>& cosines,
                                const std::vector<double>& sines) {
  const std::uint32_t n = static_cast<std::uint32_t>(cosines.size());
  std::vector<double> table;
  for (std::uint32_t l = 4; 4 * l <= n; l *= 4) {
    for (std::uint32_t power = 1; power <= 3; ++power) {
      for (std::uint32_t j = 0; j < l; ++j) table.push_back(cosines[power * j * (n / (4 * l))]);
      for (std::uint32_t j = 0; j < l; ++j) table.push_back(-sines[power * j * (n / (4 * l))]);
    }
  }
  return table;
}

// Bins 1 to m - 1 of the real forward transform: bins k and m - k come from the
// same two values z of the half-size spectrum. Restrict lets GCC vectorise it.
HN_WIDE_VECTORS void combineHalves(const double* __restrict zr, const double* __restrict zi,
                   const double* __restrict cosines, const double* __restrict sines,
                   std::uint32_t m, double* __restrict re, double* __restrict im) {
  for (std::uint32_t k = 1; k < m; ++k) {
    const double ar = zr[k], ai = zi[k], br = zr[m - k], bi = zi[m - k];
    const double evenRe = 0.5 * (ar + br), evenIm = 0.5 * (ai - bi);
    const double oddRe = 0.5 * (ai + bi), oddIm = 0.5 * (br - ar);
    const double c = cosines[k], s = sines[k];
    re[k] = evenRe + c * oddRe + s * oddIm;
    im[k] = evenIm + c * oddIm - s * oddRe;
  }
}

// Values 1 to m - 1 of the half-size spectrum for the Hermitian inverse, in `out`
// as (imaginary, real) pairs; see inverseReal.
HN_WIDE_VECTORS void splitHalves(const double* __restrict re, const double* __restrict im,
                 const double* __restrict cosines, const double* __restrict sines,
                 std::uint32_t m, double* __restrict out) {
  for (std::uint32_t k = 1; k < m; ++k) {
    const double xr = re[k], xi = im[k], mr = re[m - k], mi = im[m - k];
    const double evenRe = xr + mr, evenIm = xi - mi;
    const double dr = xr - mr, di = xi + mi;
    const double c = cosines[k], s = sines[k];
    const double oddRe = dr * c - di * s, oddIm = dr * s + di * c;
    out[2 * k] = evenIm + oddRe;
    out[2 * k + 1] = evenRe - oddIm;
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

// One radix-4 pass over blocks of 4 x `quarter`, with that pass's twiddles (see
// radix4Twiddles_).
HN_WIDE_VECTORS void radix4Pass(double* re, double* im, std::uint32_t n, std::uint32_t quarter,
                                const double* twiddles) noexcept {
  const std::uint32_t l = quarter;
  const double* __restrict w1r = twiddles;
  const double* __restrict w1i = twiddles + l;
  const double* __restrict w2r = twiddles + 2 * l;
  const double* __restrict w2i = twiddles + 3 * l;
  const double* __restrict w3r = twiddles + 4 * l;
  const double* __restrict w3i = twiddles + 5 * l;
  for (std::uint32_t base = 0; base < n; base += 4 * l) {
    double* __restrict ar = re + base;
    double* __restrict ai = im + base;
    double* __restrict br = re + base + l;
    double* __restrict bi = im + base + l;
    double* __restrict cr = re + base + 2 * l;
    double* __restrict ci = im + base + 2 * l;
    double* __restrict dr = re + base + 3 * l;
    double* __restrict di = im + base + 3 * l;
    HN_DISJOINT_LOOP
    for (std::uint32_t j = 0; j < l; ++j) {
      double xr = ar[j], xi = ai[j];
      double yr = br[j] * w2r[j] - bi[j] * w2i[j], yi = br[j] * w2i[j] + bi[j] * w2r[j];
      double zr = cr[j] * w1r[j] - ci[j] * w1i[j], zi = cr[j] * w1i[j] + ci[j] * w1r[j];
      double vr = dr[j] * w3r[j] - di[j] * w3i[j], vi = dr[j] * w3i[j] + di[j] * w3r[j];
      radix4(xr, xi, yr, yi, zr, zi, vr, vi);
      ar[j] = xr;
      ai[j] = xi;
      br[j] = yr;
      bi[j] = yi;
      cr[j] = zr;
      ci[j] = zi;
      dr[j] = vr;
      di[j] = vi;
    }
  }
}

// The radix-2 stage of block size n, with twiddles `wr`, `wi` (n / 2 each).
HN_WIDE_VECTORS void radix2Pass(double* re, double* im, std::uint32_t n,
                                const double* __restrict wr,
                                const double* __restrict wi) noexcept {
  const std::uint32_t half = n / 2;
  double* __restrict lr = re;
  double* __restrict li = im;
  double* __restrict ur = re + half;
  double* __restrict ui = im + half;
  HN_DISJOINT_LOOP
  for (std::uint32_t j = 0; j < half; ++j) {
    const double tr = wr[j] * ur[j] - wi[j] * ui[j];
    const double ti = wr[j] * ui[j] + wi[j] * ur[j];
    ur[j] = lr[j] - tr;
    ui[j] = li[j] - ti;
    lr[j] = lr[j] + tr;
    li[j] = li[j] + ti;
  }
}

}  // namespace

bool FFT::prepare(std::uint32_t n) {
  release();
  if (n < 4 || n > 65536 || (n & (n - 1)) != 0) return false;
  try {
    cos_.resize(n);
    sin_.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      cos_[i] = std::cos(2 * std::numbers::pi * i / n);
      sin_[i] = std::sin(2 * std::numbers::pi * i / n);
    }
    stageCos_.resize(n - 1);
    stageSin_.resize(n - 1);
    for (std::uint32_t s = 2; s <= n; s *= 2) {
      const std::uint32_t half = s / 2;
      for (std::uint32_t j = 0; j < half; ++j) {
        stageCos_[half - 1 + j] = cos_[j * (n / s)];
        stageSin_[half - 1 + j] = -sin_[j * (n / s)];
      }
    }
    radix4Twiddles_ = radix4Table(cos_, sin_);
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
  radix4Twiddles_ = {};
  stageCos_ = {};
  stageSin_ = {};
  swaps_ = {};
  halfReverse_ = {};
  scratchRe_ = {};
  scratchIm_ = {};
}

// Decimation in time, forward (an inverse runs this with re and im swapped). After
// the bit-reversal permutation and firstPass (blocks of 4), each radix-4 pass turns
// blocks of L into blocks of 4L; when log2 n is odd a radix-2 stage ends.
void FFT::laterPasses(double* re, double* im, std::uint32_t n) const noexcept {
  const double* twiddles = radix4Twiddles_.data();
  std::uint32_t quarter = 4;
  for (; 4 * quarter <= n; quarter *= 4) {
    radix4Pass(re, im, n, quarter, twiddles);
    twiddles += 6 * quarter;
  }
  if (2 * quarter == n) {
    radix2Pass(re, im, n, stageCos_.data() + (n / 2 - 1), stageSin_.data() + (n / 2 - 1));
  }
}

void FFT::transform(double* re, double* im, bool inverse) const noexcept {
  if (size_ == 0) return;
  for (std::size_t i = 0; i < swaps_.size(); i += 2) {
    std::swap(re[swaps_[i]], re[swaps_[i + 1]]);
    std::swap(im[swaps_[i]], im[swaps_[i + 1]]);
  }
  if (inverse) std::swap(re, im);
  firstPass(re, im, size_);
  laterPasses(re, im, size_);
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
  gatherFirstPass(input, zr, zi);
  laterPasses(zr, zi, m);
  re[0] = zr[0] + zi[0];
  im[0] = 0.0;
  re[m] = zr[0] - zi[0];
  im[m] = 0.0;
  combineHalves(zr, zi, cos_.data(), sin_.data(), m, re, im);
}

// The reverse of forwardReal: rebuild the half-size spectrum of (even + i odd), one
// inverse transform of N/2, then scale once by 1/N (the factors 1/2 folded in). The
// spectrum is built in `output` as (imaginary, real) pairs: read as (real,
// imaginary), that swaps re and im, which turns the forward transform into the
// unscaled inverse.
void FFT::inverseReal(const double* re, const double* im, double* output) noexcept {
  if (size_ == 0) return;
  const std::uint32_t m = size_ / 2;
  double* zr = scratchRe_.data();
  double* zi = scratchIm_.data();
  output[0] = re[0] - re[m];
  output[1] = re[0] + re[m];
  splitHalves(re, im, cos_.data(), sin_.data(), m, output);
  gatherFirstPass(output, zi, zr);
  laterPasses(zi, zr, m);
  const double scale = 1.0 / size_;
  for (std::uint32_t i = 0; i < m; ++i) {
    output[2 * i] = zr[i] * scale;
    output[2 * i + 1] = zi[i] * scale;
  }
}

// The N/2 complex values (x[2e], x[2e + 1]) into zr, zi in bit-reversed order, with
// the stages of block sizes 2 and 4 done on the way: positions 4t to 4t + 3 get
// elements r, r + N/4, r + N/8, r + 3N/8 with r = rev(4t).
void FFT::gatherFirstPass(const double* x, double* zr, double* zi) const noexcept {
  const std::uint32_t m = size_ / 2;
  if (m < 4) {  // N = 4: no block of four; reversal of 2 is the identity
    zr[0] = x[0];
    zi[0] = x[1];
    zr[1] = x[2];
    zi[1] = x[3];
    firstPass(zr, zi, m);
    return;
  }
  for (std::uint32_t t = 0; t < m; t += 4) {
    const double* v = x + 2 * halfReverse_[t];
    double ar = v[0], ai = v[1], br = v[m], bi = v[m + 1];
    double cr = v[m / 2], ci = v[m / 2 + 1], dr = v[3 * m / 2], di = v[3 * m / 2 + 1];
    radix4(ar, ai, br, bi, cr, ci, dr, di);
    zr[t] = ar;
    zi[t] = ai;
    zr[t + 1] = br;
    zi[t + 1] = bi;
    zr[t + 2] = cr;
    zi[t + 2] = ci;
    zr[t + 3] = dr;
    zi[t + 3] = di;
  }
}

}  // namespace harmonova
