#include "DSP/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace harmonova {
namespace {


std::vector<double> randomSignal(std::uint32_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(generator);
  return x;
}

// Straight from the definition, O(N^2), in long double so that it is the more
// accurate side of every comparison.
void directDft(const std::vector<double>& re, const std::vector<double>& im, bool inverse,
               std::vector<double>& outRe, std::vector<double>& outIm) {
  const std::size_t n = re.size();
  outRe.assign(n, 0.0);
  outIm.assign(n, 0.0);
  const long double sign = inverse ? 1.0L : -1.0L;
  for (std::size_t k = 0; k < n; ++k) {
    long double sr = 0.0L, si = 0.0L;
    for (std::size_t j = 0; j < n; ++j) {
      const long double angle = sign * 2.0L * std::numbers::pi_v<long double> *
                                static_cast<long double>((j * k) % n) / n;
      const long double c = std::cos(angle), s = std::sin(angle);
      sr += re[j] * c - im[j] * s;
      si += re[j] * s + im[j] * c;
    }
    if (inverse) {
      sr /= n;
      si /= n;
    }
    outRe[k] = static_cast<double>(sr);
    outIm[k] = static_cast<double>(si);
  }
}

double maxDifference(const std::vector<double>& a, const std::vector<double>& b,
                     std::size_t count) {
  double worst = 0.0;
  for (std::size_t i = 0; i < count; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(FFT, PrepareAcceptsOnlyPowersOfTwoFromFour) {
  struct Case {
    std::uint32_t size;
    bool accepted;
  };
  const Case kCases[] = {
      {4, true},      {512, true}, {16384, true}, {65536, true},
      {0, false},     // empty
      {2, false},     // too small for the half-size real transform
      {3, false},     // not a power of two
      {1536, false},  // not a power of two
      {131072, false},  // larger than any size the shifter uses, by far
  };
  for (const Case& c : kCases) {
    FFT fft;
    EXPECT_EQ(fft.prepare(c.size), c.accepted) << c.size;
    EXPECT_EQ(fft.size(), c.accepted ? c.size : 0u) << c.size;
  }
}

TEST(FFT, UnpreparedTransformsLeaveDataAlone) {
  FFT fft;
  std::vector<double> re = {1, 2, 3, 4}, im = {5, 6, 7, 8};
  fft.transform(re.data(), im.data(), false);
  EXPECT_EQ(re, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(im, (std::vector<double>{5, 6, 7, 8}));
}

// The complex transform against the definition. Inputs are in [-1, 1], so spectrum
// values reach N; 1e-9 leaves rounding of log2(N) stages far behind yet catches any
// wrong twiddle or permutation (those give errors of order 1).
TEST(FFT, ComplexTransformMatchesDirectDft) {
  for (std::uint32_t n : {4u, 8u, 16u, 64u, 512u, 1024u}) {
    FFT fft;
    ASSERT_TRUE(fft.prepare(n));
    for (bool inverse : {false, true}) {
      std::vector<double> re = randomSignal(n, n), im = randomSignal(n, n + 1);
      std::vector<double> wantRe, wantIm;
      directDft(re, im, inverse, wantRe, wantIm);
      fft.transform(re.data(), im.data(), inverse);
      EXPECT_LT(maxDifference(re, wantRe, n), 1e-9) << n << " inverse " << inverse;
      EXPECT_LT(maxDifference(im, wantIm, n), 1e-9) << n << " inverse " << inverse;
    }
  }
}

TEST(FFT, ForwardThenInverseRestoresTheInput) {
  for (std::uint32_t n = 512; n <= 16384; n *= 2) {
    FFT fft;
    ASSERT_TRUE(fft.prepare(n));
    const std::vector<double> x = randomSignal(n, 7), y = randomSignal(n, 8);
    std::vector<double> re = x, im = y;
    fft.transform(re.data(), im.data(), false);
    fft.transform(re.data(), im.data(), true);
    EXPECT_LT(maxDifference(re, x, n), 1e-12) << n;
    EXPECT_LT(maxDifference(im, y, n), 1e-12) << n;
  }
}

// The real-input path (one half-size complex transform plus a split) against the
// plain complex transform of the same samples with zero imaginary parts, at every
// size the pitch shifter uses. Both must agree within 1e-6 (in practice ~1e-12).
TEST(FFT, RealForwardMatchesComplexTransform) {
  for (std::uint32_t n = 512; n <= 16384; n *= 2) {
    FFT fft;
    ASSERT_TRUE(fft.prepare(n));
    const std::vector<double> x = randomSignal(n, n);
    std::vector<double> wantRe = x, wantIm(n, 0.0);
    fft.transform(wantRe.data(), wantIm.data(), false);
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
    fft.forwardReal(x.data(), re.data(), im.data());
    EXPECT_LT(maxDifference(re, wantRe, n / 2 + 1), 1e-6) << n;
    EXPECT_LT(maxDifference(im, wantIm, n / 2 + 1), 1e-6) << n;
    EXPECT_EQ(im[0], 0.0);
    EXPECT_EQ(im[n / 2], 0.0);
  }
}

// The Hermitian inverse against the complex inverse of the completed spectrum
// (re[N-k] = re[k], im[N-k] = -im[k]), whose real part is the signal. Bins 0 and
// N/2 carry imaginary parts here on purpose: the real part ignores them.
TEST(FFT, RealInverseMatchesComplexInverseOfHermitianSpectrum) {
  for (std::uint32_t n = 512; n <= 16384; n *= 2) {
    FFT fft;
    ASSERT_TRUE(fft.prepare(n));
    const std::uint32_t half = n / 2;
    const std::vector<double> re = randomSignal(half + 1, 3 * n);
    const std::vector<double> im = randomSignal(half + 1, 5 * n);
    std::vector<double> fullRe(n), fullIm(n);
    for (std::uint32_t k = 0; k <= half; ++k) {
      fullRe[k] = re[k];
      fullIm[k] = im[k];
    }
    for (std::uint32_t k = 1; k < half; ++k) {
      fullRe[n - k] = re[k];
      fullIm[n - k] = -im[k];
    }
    fft.transform(fullRe.data(), fullIm.data(), true);
    std::vector<double> out(n);
    fft.inverseReal(re.data(), im.data(), out.data());
    EXPECT_LT(maxDifference(out, fullRe, n), 1e-6) << n;
  }
}

TEST(FFT, RealRoundTripRestoresTheInput) {
  FFT fft;
  ASSERT_TRUE(fft.prepare(2048));
  const std::vector<double> x = randomSignal(2048, 11);
  std::vector<double> re(1025), im(1025), out(2048);
  fft.forwardReal(x.data(), re.data(), im.data());
  fft.inverseReal(re.data(), im.data(), out.data());
  EXPECT_LT(maxDifference(out, x, 2048), 1e-12);
}

// The smallest sizes have their own first pass (N = 4 has no block of four) or end
// on a radix-2 stage; both real paths against the definition there.
TEST(FFT, RealTransformsMatchDirectDftAtSmallSizes) {
  for (std::uint32_t n : {4u, 8u, 16u, 32u, 128u}) {
    FFT fft;
    ASSERT_TRUE(fft.prepare(n));
    const std::vector<double> x = randomSignal(n, n + 2);
    std::vector<double> wantRe, wantIm;
    directDft(x, std::vector<double>(n, 0.0), false, wantRe, wantIm);
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1), out(n);
    fft.forwardReal(x.data(), re.data(), im.data());
    EXPECT_LT(maxDifference(re, wantRe, n / 2 + 1), 1e-12) << n;
    EXPECT_LT(maxDifference(im, wantIm, n / 2 + 1), 1e-12) << n;
    fft.inverseReal(re.data(), im.data(), out.data());
    EXPECT_LT(maxDifference(out, x, n), 1e-12) << n;
  }
}

// A cosine on bin 5 of 64 puts N/2 into bins 5 and 59 and nothing elsewhere.
TEST(FFT, CosineLandsOnItsBin) {
  FFT fft;
  ASSERT_TRUE(fft.prepare(64));
  std::vector<double> x(64), re(33), im(33);
  for (int i = 0; i < 64; ++i) x[i] = std::cos(2 * std::numbers::pi * 5 * i / 64);
  fft.forwardReal(x.data(), re.data(), im.data());
  for (int k = 0; k <= 32; ++k) {
    EXPECT_NEAR(re[k], k == 5 ? 32.0 : 0.0, 1e-12) << k;
    EXPECT_NEAR(im[k], 0.0, 1e-12) << k;
  }
}

}  // namespace
}  // namespace harmonova
