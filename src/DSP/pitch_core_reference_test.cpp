// The pitch shifter against a plain, unoptimised transcription of its algorithm:
// full complex FFTs in textbook loop order, hypot, atan2 and a cos and sin per bin,
// every per-bin array filled on every hop. The shipped shifter takes the real
// transform at half size, computes phases only where a peak needs them (all peaks
// in one vectorised pass, with series in place of atan2, cos and sin) and turns
// whole peak regions by one rotation; its outputs must stay within 1e-6 of these.
#include "DSP/pitch_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace harmonova {
namespace {


// Takes whole turns off an angle so that it lies in [-pi, pi): for 1.5 pi, floor(2.5 pi / 2 pi) is
// 1 and the result is -0.5 pi.
double wrap(double x) {
  constexpr double pi = std::numbers::pi;
  return x - 2 * pi * std::floor((x + pi) / (2 * pi));
}

// Comparisons with NaN are false, so std::clamp alone would let one through, and a single NaN in a
// ring spreads to every bin of the next transform.
double clampRing(double v) { return std::isfinite(v) ? std::clamp(v, -1e6, 1e6) : 0.0; }

// Works one frame at a time on two rings of 2N slots: frame() stores the input, reads what earlier
// hops summed for this slot, and calls runHop() every N/8 frames while the ratio is not 1. mode_
// is 0 steady, 1 fading out, 2 warming up, 3 fading in. A change of ratio while the shifted signal
// is heard goes through 1, 2, 3 and back to 0, or from 1 straight to 0 when the new ratio is 1.
class ReferenceShifter {
 public:
  ReferenceShifter(std::uint32_t channels, double fs) : channels_(channels) {
    // At 44100 Hz, 40 ms is 1764 frames, so N becomes 2048, the hop 256 and the fade trunc(1102.5)
    // = 1102.
    n_ = 512;
    while (n_ <= 16383 && 0.04 * fs > n_) n_ *= 2;
    hop_ = n_ / 8;
    fadeLength_ = static_cast<std::uint32_t>(std::trunc(std::max(0.025 * fs, 64.0)));
    const std::uint32_t r = 2 * n_;
    for (int c = 0; c < 2; ++c) {
      inputRing_[c].assign(r, 0.0);
      outputRing_[c].assign(r, 0.0);
      re_[c].assign(n_, 0.0);
      im_[c].assign(n_, 0.0);
      previousPhase_[c].assign(n_, 0.0);
      magnitude_[c].assign(n_, 0.0);
      phase_[c].assign(n_, 0.0);
    }
    // A slot counts as filled when its stamp equals generation_. That is never 0, so 0 marks an
    // empty slot.
    inputStamps_.assign(r, 0);
    outputStamps_.assign(r, 0);
    for (auto* v : {&window_, &cos_, &sin_, &frequency_, &magnitudeSum_, &previousSynthesis_,
                    &referencePhase_, &synthesisPhase_}) {
      v->assign(n_, 0.0);
    }
    owner_.assign(n_, 0);
    previousOwner_.assign(n_, 0);
    bitReverse_.assign(n_, 0);
    std::uint32_t bits = 0;
    while ((1u << bits) < n_) ++bits;
    for (std::uint32_t i = 0; i < n_; ++i) {
      window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n_);
      cos_[i] = std::cos(2 * std::numbers::pi * i / n_);
      sin_[i] = std::sin(2 * std::numbers::pi * i / n_);
      std::uint32_t rev = 0;
      // Mirrors the index bits: with N = 512 (9 bits), index 1 maps to 256.
      for (std::uint32_t b = 0; b < bits; ++b) rev |= ((i >> b) & 1u) << (bits - 1 - b);
      bitReverse_[i] = rev;
    }
  }

  void reset() {
    // A new generation makes the old stamps stale at once, so both rings read as 0 without being
    // cleared.
    if (++generation_ == 0) generation_ = 1;
    position_ = hopCounter_ = fadeRemaining_ = 0;
    firstHop_ = true;
    mode_ = 0;
    ratio_ = requested_;
    // A ratio other than 1 is heard at full level from the first frame. mode_ stays 0, so the
    // warm-up counts down without starting a fade in.
    level_ = ratio_ != 1.0 ? 1.0 : 0.0;
    warmup_ = ratio_ != 1.0 ? n_ : 0;
  }

  void configure(bool immediate, double ratio) {
    if (!std::isfinite(ratio) || ratio < 0.5 || ratio > 2.0) return;
    if (immediate) {
      requested_ = ratio;
      reset();
      return;
    }
    // Compared with the requested ratio, not the playing one, so repeating a request in mid-fade
    // does not restart the fade.
    if (ratio == requested_) return;
    requested_ = ratio;
    if (level_ > 0) {
      mode_ = 1;
      fadeRemaining_ = fadeLength_;
      // Starts from the present level, so a change during a fade in turns round without a jump:
      // from 0.5 over 200 frames the step is -0.0025.
      levelStep_ = -level_ / fadeLength_;
    } else {
      switchTo(ratio);
    }
  }

  void frame(const double* in, double* delayed, double* shifted) {
    // In a ring of 2N slots, the one N ahead was written N frames ago.
    const std::uint32_t r = 2 * n_, p = position_, d = (p + n_) % r;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      inputRing_[c][p] = clampRing(in[c]);
      delayed[c] = inputStamps_[d] == generation_ ? inputRing_[c][d] : 0.0;
    }
    inputStamps_[p] = generation_;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      const double v = outputStamps_[p] == generation_ ? clampRing(outputRing_[c][p]) : 0.0;
      shifted[c] = delayed[c] + (v - delayed[c]) * level_;
    }
    // Emptied once read, or hops reaching this slot on the next lap would add to old output.
    outputStamps_[p] = 0;
    // At ratio 1 the counter stands still. The hop must follow the storing of the input, because
    // its window ends with the frame at p.
    if (ratio_ != 1.0 && ++hopCounter_ == hop_) {
      hopCounter_ = 0;
      runHop();
    }
    if (warmup_ > 0) --warmup_;
    const bool warm = warmup_ == 0;
    if (mode_ == 1 || mode_ == 3) {
      level_ += levelStep_;
      if (fadeRemaining_ > 0) --fadeRemaining_;
      if (fadeRemaining_ == 0) {
        if (mode_ == 1) {
          // Set outright, since repeated steps leave a rounding residue. switchTo() drops pending
          // output, which is inaudible only at level 0.
          level_ = 0;
          switchTo(requested_);
        } else {
          level_ = 1.0;
          mode_ = 0;
        }
      }
    } else if (mode_ == 2 && warm) {
      mode_ = 3;
      fadeRemaining_ = fadeLength_;
      levelStep_ = (1 - level_) / fadeLength_;
    }
    position_ = p + 1 == r ? 0 : p + 1;
  }

 private:
  void switchTo(double ratio) {
    // The input stamps stay valid, so the delayed path runs on and the first hop at the new ratio
    // sees real history.
    std::fill(outputStamps_.begin(), outputStamps_.end(), 0);
    ratio_ = ratio;
    firstHop_ = true;
    hopCounter_ = 0;
    warmup_ = ratio != 1.0 ? n_ : 0;
    mode_ = ratio != 1.0 ? 2 : 0;
  }

  void fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
    for (std::uint32_t i = 0; i < n_; ++i) {
      // Swaps each pair once; a second swap would undo the first.
      if (i < bitReverse_[i]) {
        std::swap(re[i], re[bitReverse_[i]]);
        std::swap(im[i], im[bitReverse_[i]]);
      }
    }
    for (std::uint32_t size = 2; size <= n_; size *= 2) {
      for (std::uint32_t start = 0; start < n_; start += size) {
        for (std::uint32_t j = 0; j < size / 2; ++j) {
          // One table of N entries serves each size: for size 8 and N = 512, j = 1 uses entry 64.
          const std::uint32_t t = j * n_ / size;
          const double wr = cos_[t], wi = inverse ? sin_[t] : -sin_[t];
          const std::uint32_t lo = start + j, up = start + j + size / 2;
          const double tr = wr * re[up] - wi * im[up], ti = wr * im[up] + wi * re[up];
          re[up] = re[lo] - tr;
          im[up] = im[lo] - ti;
          re[lo] += tr;
          im[lo] += ti;
        }
      }
    }
    if (inverse) {
      for (std::uint32_t i = 0; i < n_; ++i) {
        re[i] /= n_;
        im[i] /= n_;
      }
    }
  }

  void runHop() {
    const std::uint32_t r = 2 * n_, p = position_, half = n_ / 2;
    const double hop = hop_;
    for (std::uint32_t c = 0; c < channels_; ++c) {
      for (std::uint32_t j = 0; j < n_; ++j) {
        // j = 0 is the oldest of the last N frames and j = N - 1 the one just stored at p.
        const std::uint32_t q = (p + n_ + 1 + j) % r;
        re_[c][j] = (inputStamps_[q] == generation_ ? inputRing_[c][q] : 0.0) * window_[j];
        im_[c][j] = 0.0;
      }
      fft(re_[c], im_[c], false);
    }
    for (std::uint32_t k = 0; k <= half; ++k) {
      const double w = 2 * std::numbers::pi * k / n_;
      magnitudeSum_[k] = 0;
      for (std::uint32_t c = 0; c < channels_; ++c) {
        magnitude_[c][k] = std::hypot(re_[c][k], im_[c][k]);
        const double ph = std::atan2(im_[c][k], re_[c][k]);
        // A tone at the bin's centre advances by w * hop; the wrapped remainder is its deviation.
        // With a hop of N/8 that covers 4 bins to either side. The first hop has no earlier phase
        // and takes the centre.
        const double f = firstHop_ ? w : w + wrap(ph - previousPhase_[c][k] - w * hop) / hop;
        previousPhase_[c][k] = ph;
        phase_[c][k] = ph;
        magnitudeSum_[k] += magnitude_[c][k];
        // A tie stays with channel 0. Earlier phases are kept per channel, so the frequency holds
        // when the louder channel changes.
        if (c == 0 || magnitude_[1][k] > magnitude_[0][k]) {
          frequency_[k] = f;
          referencePhase_[k] = ph;
        }
      }
    }
    std::vector<std::uint32_t> peaks;
    for (std::uint32_t k = 1; k < half; ++k) {
      // With >= on the left and > on the right, a flat top gives one peak, its last bin.
      if (magnitudeSum_[k] >= magnitudeSum_[k - 1] && magnitudeSum_[k] > 1e-15 &&
          magnitudeSum_[k] > magnitudeSum_[k + 1]) {
        peaks.push_back(k);
      }
    }
    if (peaks.empty()) {
      // Without a peak the loudest bin owns the whole spectrum; in silence that is bin 0.
      std::uint32_t best = 0;
      for (std::uint32_t k = 1; k <= half; ++k) {
        if (magnitudeSum_[k] > magnitudeSum_[best]) best = k;
      }
      peaks.push_back(best);
    }
    std::size_t l = 0;
    for (std::uint32_t k = 0; k <= half; ++k) {
      while (l + 1 < peaks.size() && 2 * k > peaks[l] + peaks[l + 1]) ++l;
      // The nearest peak owns a bin and a midpoint goes to the lower one: peaks 10 and 16 split
      // after bin 13.
      owner_[k] = peaks[l];
      // Copied before the loop below overwrites peak phases that later peaks may still need.
      previousSynthesis_[k] = synthesisPhase_[k];
    }
    for (std::uint32_t u : peaks) {
      double base = referencePhase_[u];
      if (!firstHop_) {
        base = previousSynthesis_[u];
        const std::uint32_t q = previousOwner_[u];
        if (q != u && q <= half) {
          // Synthesis phases are written at peaks only, so a new peak continues from the peak that
          // owned its bin last hop, plus the present phase difference between the two.
          base = previousSynthesis_[q] + wrap(referencePhase_[u] - referencePhase_[q]);
        }
      }
      synthesisPhase_[u] = wrap(base + frequency_[u] * ratio_ * hop);
    }
    for (std::uint32_t c = 0; c < channels_; ++c) {
      std::vector<double> outRe(n_, 0.0), outIm(n_, 0.0);
      for (std::uint32_t o = 0; o <= half; ++o) {
        const std::uint32_t u = owner_[o];
        // A region moves by its peak's shift: for u = 41 at ratio 0.5 the peak goes to floor(21.0)
        // = 21, so bin 43 goes to 23.
        const long t = static_cast<long>(o) + static_cast<long>(std::floor(u * ratio_ + 0.5)) -
                       static_cast<long>(u);
        if (t < 0 || t > static_cast<long>(half)) continue;
        if (ratio_ * frequency_[u] < 0 || ratio_ * frequency_[u] >= std::numbers::pi) continue;
        // Keeping each bin's phase relative to the peak's reference preserves the shape of the
        // region and the relation between channels.
        const double phi = synthesisPhase_[u] + phase_[c][o] - referencePhase_[u];
        outRe[t] += magnitude_[c][o] * std::cos(phi);
        // Bins 0 and N/2 must stay real, or the inverse transform would not give a real signal.
        if (t != 0 && t != static_cast<long>(half)) outIm[t] += magnitude_[c][o] * std::sin(phi);
      }
      for (std::uint32_t k = 1; k < half; ++k) {
        outRe[n_ - k] = outRe[k];
        outIm[n_ - k] = -outIm[k];
      }
      fft(outRe, outIm, true);
      re_[c] = outRe;
    }
    for (std::uint32_t k = 0; k <= half; ++k) previousOwner_[k] = owner_[k];
    for (std::uint32_t j = 0; j < n_; ++j) {
      const std::uint32_t q = (p + 1 + j) % r;
      if (outputStamps_[q] != generation_) {
        outputRing_[0][q] = outputRing_[1][q] = 0;
        outputStamps_[q] = generation_;
      }
      for (std::uint32_t c = 0; c < channels_; ++c) {
        // The squared Hann window, overlapped 8 times, sums to 8 x 3/8 = 3. Writing starts at p +
        // 1, which puts the output N frames behind the input, level with the delayed path.
        outputRing_[c][q] += clampRing(re_[c][j] * window_[j] / 3);
      }
    }
    firstHop_ = false;
  }

  std::uint32_t n_ = 0, hop_ = 0, channels_ = 0, position_ = 0, hopCounter_ = 0, warmup_ = 0;
  std::uint32_t fadeLength_ = 0, fadeRemaining_ = 0;
  std::uint64_t generation_ = 1;
  double ratio_ = 1.0, requested_ = 1.0, level_ = 0.0, levelStep_ = 0.0;
  bool firstHop_ = true;
  int mode_ = 0;
  std::vector<double> inputRing_[2], outputRing_[2], re_[2], im_[2], previousPhase_[2],
      magnitude_[2], phase_[2];
  std::vector<double> window_, cos_, sin_, frequency_, magnitudeSum_, previousSynthesis_,
      referencePhase_, synthesisPhase_;
  std::vector<std::uint64_t> inputStamps_, outputStamps_;
  std::vector<std::uint32_t> owner_, previousOwner_, bitReverse_;
};

// A harmonic tone with a vibrato on channel 0, a different chord plus a little noise
// on channel 1: moving peaks, peaks changing owners, and channels taking turns at
// being louder.
void testSignal(double fs, std::uint32_t frame, double* out) {
  static std::mt19937 noise(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double t = frame / fs;
  const double f0 = 196.0 * (1.0 + 0.01 * std::sin(2 * std::numbers::pi * 5.0 * t));
  double a = 0.0;
  for (int h = 1; h <= 6; ++h) a += 0.3 / h * std::sin(2 * std::numbers::pi * f0 * h * t + h);
  out[0] = a;
  out[1] = 0.2 * std::sin(2 * std::numbers::pi * 311.0 * t) +
           0.15 * std::sin(2 * std::numbers::pi * 466.2 * t + 1.0) +
           0.01 * uniform(noise);
}

struct Scenario {
  const char* name;
  std::uint32_t channels;
  double fs;
  double first;          // configured immediately before the first frame
  double later;          // configured (with a fade) at frame `switchAt`
  std::uint32_t switchAt;
  std::uint32_t frames;
  std::uint32_t silentUntil = 0;  // the input is 0 before this frame
};

TEST(PitchShifterReference, FastPathStaysWithinOneMillionthOfPlainAlgorithm) {
  const Scenario kScenarios[] = {
      {"stereo 1.5 at 44100", 2, 44100.0, 1.5, 1.5, 0, 12000},
      {"stereo 0.75 then 1.26 at 44100", 2, 44100.0, 0.75, 1.26, 5000, 14000},
      {"mono 2.0 then 1 at 8000", 1, 8000.0, 2.0, 1.0, 2000, 5000},
      {"stereo 1 then 0.5 at 8000", 2, 8000.0, 1.0, 0.5, 100, 5000},
      // After silence the last hop's bins are 0: those peaks take atan2, cos and sin.
      {"stereo 1.5 at 44100 after silence", 2, 44100.0, 1.5, 1.5, 0, 9000, 3000},
  };
  for (const Scenario& s : kScenarios) {
    PitchShifter fast;
    ASSERT_TRUE(fast.prepare(s.channels, s.fs));
    ReferenceShifter plain(s.channels, s.fs);
    fast.configure(true, s.first);
    plain.configure(true, s.first);
    double worst = 0.0, loudest = 0.0;
    for (std::uint32_t i = 0; i < s.frames; ++i) {
      // Where switchAt is 0 and both ratios are equal, this repeats the request and changes
      // nothing.
      if (i == s.switchAt) {
        fast.configure(false, s.later);
        plain.configure(false, s.later);
      }
      double in[2] = {0.0, 0.0};
      // Generated once and shared: the noise source moves on with each call, so a second call
      // would give different input.
      if (i >= s.silentUntil) testSignal(s.fs, i, in);
      double fd[2], fs2[2], pd[2], ps[2];
      fast.frame(in, fd, fs2);
      plain.frame(in, pd, ps);
      for (std::uint32_t c = 0; c < s.channels; ++c) {
        ASSERT_EQ(fd[c], pd[c]) << s.name << " frame " << i;  // the delay path is exact
        worst = std::max(worst, std::abs(fs2[c] - ps[c]));
        loudest = std::max(loudest, std::abs(ps[c]));
      }
    }
    EXPECT_LT(worst, 1e-6) << s.name;
    // Two silent outputs would agree perfectly, so the comparison needs proof of a signal.
    EXPECT_GT(loudest, 0.1) << s.name << ": the shifted signal must be heard";
  }
}

}  // namespace
}  // namespace harmonova
