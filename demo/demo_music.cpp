#include "demo/demo_music.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>

namespace harmonova::DemoMusic {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr std::array<int, 7> kMajor = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> kMinor = {0, 2, 3, 5, 7, 8, 10};

double frequency(int midiNote) { return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0); }

// The MIDI note of scale degree `degree` (any integer: 7 is the tonic an
// octave up) in the piece's key.
int note(const DemoPiece& piece, int degree) {
  const auto& scale = piece.minor ? kMinor : kMajor;
  const int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
  return piece.tonic + 12 * octave + scale[static_cast<std::size_t>(degree - 7 * octave)];
}

// Stereo float samples the voices add into.
class Mix {
 public:
  explicit Mix(std::size_t frames) : left_(frames), right_(frames) {}

  [[nodiscard]] std::size_t frames() const { return left_.size(); }

  // Adds `wave(t)` (t in seconds from the note's start) times `level` over
  // `seconds` from `start`, panned by `pan` (-1 left ... 1 right).
  template <class Wave>
  void add(double start, double seconds, double level, double pan, Wave wave) {
    const auto first = static_cast<std::size_t>(std::max(0.0, start) * kRate);
    const std::size_t last = std::min(frames(), static_cast<std::size_t>((start + seconds) * kRate));
    const double l = level * std::sqrt((1 - pan) / 2);
    const double r = level * std::sqrt((1 + pan) / 2);
    for (std::size_t i = first; i < last; ++i) {
      const double value = wave(static_cast<double>(i) / kRate - start);
      left_[i] += static_cast<float>(value * l);
      right_[i] += static_cast<float>(value * r);
    }
  }

  // A ping-pong echo of everything so far: `delay` seconds, `feedback` per repeat.
  void echo(double delay, double feedback) {
    const auto offset = static_cast<std::size_t>(delay * kRate);
    for (std::size_t i = offset; i < frames(); ++i) {
      left_[i] += static_cast<float>(feedback * right_[i - offset]);
      right_[i] += static_cast<float>(feedback * left_[i - offset]);
    }
  }

  void addFrom(const Mix& other) {
    for (std::size_t i = 0; i < frames(); ++i) {
      left_[i] += other.left_[i];
      right_[i] += other.right_[i];
    }
  }

  // Fades, a soft limit, and 16-bit interleaved samples.
  [[nodiscard]] std::vector<std::int16_t> master(double fadeIn, double fadeOut) const {
    std::vector<std::int16_t> out(frames() * kChannels);
    const double total = static_cast<double>(frames()) / kRate;
    const double norm = std::tanh(1.3);
    for (std::size_t i = 0; i < frames(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double gain = std::min({1.0, t / fadeIn, (total - t) / fadeOut});
      for (int c = 0; c < kChannels; ++c) {
        const double x = (c == 0 ? left_[i] : right_[i]) * gain;
        out[i * kChannels + static_cast<std::size_t>(c)] =
            static_cast<std::int16_t>(std::lround(std::tanh(1.3 * x) / norm * 30000));
      }
    }
    return out;
  }

 private:
  std::vector<float> left_;
  std::vector<float> right_;
};

double envelope(double t, double attack, double decay) {
  return t < attack ? t / attack : std::exp(-(t - attack) / decay);
}

// One lead note's timbre at time t for frequency f.
double leadWave(DemoPiece::Voice voice, double f, double t) {
  const double p = kTwoPi * f * t;
  switch (voice) {
    case DemoPiece::Voice::bell:
      return std::sin(p) + 0.35 * std::sin(2.76 * p) * std::exp(-t / 0.12);
    case DemoPiece::Voice::reed:
      return 0.8 * std::sin(p) + 0.3 * std::sin(3 * p) + 0.15 * std::sin(5 * p);
    case DemoPiece::Voice::flute:
      return std::sin(p + 0.08 * std::sin(kTwoPi * 5 * t)) + 0.1 * std::sin(2 * p);
  }
  return 0;
}

}  // namespace

std::vector<std::int16_t> render(const DemoPiece& piece) {
  const auto frames = static_cast<std::size_t>(piece.seconds * kRate);
  const double beat = 60.0 / piece.tempo;
  const double bar = 4 * beat;
  const auto bars = static_cast<int>(std::ceil(piece.seconds / bar));
  std::mt19937 random(piece.seed);
  Mix band(frames);
  Mix lead(frames);

  for (int b = 0; b < bars; ++b) {
    const double start = b * bar;
    const int chord = piece.chords[static_cast<std::size_t>(b) % piece.chords.size()];

    // Pad: the triad an octave up, a slow swell over the bar.
    for (int voice = 0; voice < 3; ++voice) {
      const double f = frequency(note(piece, chord + 2 * voice) + 12);
      band.add(start, bar * 1.1, 0.05, -0.5 + 0.5 * voice, [f, bar](double t) {
        const double swell = std::sin(std::numbers::pi * std::min(1.0, t / (bar * 1.1)));
        const double p = kTwoPi * f * t;
        return swell * (std::sin(p) + 0.3 * std::sin(2 * p + 0.4) + 0.12 * std::sin(3 * p));
      });
    }

    for (int k = 0; k < 4; ++k) {
      const double at = start + k * beat;
      // Bass: the chord's root on every beat, the fifth on the off beats.
      const double fb = frequency(note(piece, chord + (k % 2 == 1 ? 4 : 0)) - 12);
      band.add(at, beat, 0.22, 0, [fb](double t) {
        const double p = kTwoPi * fb * t;
        return envelope(t, 0.005, 0.25) * (std::sin(p) + 0.25 * std::sin(2 * p));
      });
      if (!piece.drums) continue;
      if (k % 2 == 0) {
        band.add(at, 0.3, 0.45, 0, [](double t) {
          return std::exp(-t / 0.12) * std::sin(kTwoPi * (45 * t + 75 * 0.04 * (1 - std::exp(-t / 0.04))));
        });
      } else {
        std::uniform_real_distribution<double> noise(-1, 1);
        std::vector<double> burst(static_cast<std::size_t>(0.2 * kRate));
        for (double& n : burst) n = noise(random);
        band.add(at, 0.2, 0.14, 0.1, [burst = std::move(burst)](double t) {
          const auto i = std::min(burst.size() - 1, static_cast<std::size_t>(t * kRate));
          return std::exp(-t / 0.07) * (burst[i] + 0.6 * std::sin(kTwoPi * 185 * t));
        });
      }
      for (int half = 0; half < 2; ++half) {
        std::uniform_real_distribution<double> noise(-1, 1);
        std::vector<double> hiss(static_cast<std::size_t>(0.05 * kRate));
        double previous = 0;
        for (double& n : hiss) {
          const double next = noise(random);
          n = next - previous;  // a first difference: the high end only
          previous = next;
        }
        band.add(at + half * beat / 2, 0.05, 0.03, 0.4, [hiss = std::move(hiss)](double t) {
          const auto i = std::min(hiss.size() - 1, static_cast<std::size_t>(t * kRate));
          return std::exp(-t / 0.015) * hiss[i];
        });
      }
    }

    // Lead: eighth notes walking the scale, on a chord tone at each half bar,
    // now and then a rest.
    if (b == 0) continue;  // the first bar is the band alone
    int degree = chord + 7;
    std::uniform_int_distribution<int> step(-2, 2);
    std::uniform_int_distribution<int> rest(0, 4);
    for (int e = 0; e < 8; ++e) {
      if (e % 4 == 0) {
        degree = chord + 7 + 2 * (static_cast<int>(random() % 3));
      } else {
        degree = std::clamp(degree + step(random), 3, 16);
      }
      if (rest(random) == 0) continue;
      const double f = frequency(note(piece, degree));
      const double length = beat * (e == 7 ? 1.5 : 0.9);
      lead.add(start + e * beat / 2, length, 0.16, 0.15 * ((e % 3) - 1),
               [f, voice = piece.lead](double t) { return envelope(t, 0.008, 0.3) * leadWave(voice, f, t); });
    }
  }

  lead.echo(0.75 * beat, 0.35);
  band.addFrom(lead);
  return band.master(0.3, 1.5);
}

}  // namespace harmonova::DemoMusic
