// Small synthesis kit for the shipped sounds: a sample buffer that wraps around (so loops join
// seamlessly), band-limited oscillators, filters, envelopes and a reproducible noise source.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace orvane::data {

inline constexpr int RATE = 44100;
inline constexpr double PI = 3.14159265358979323846;

inline double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Frames in `bars` bars of 4 beats at `bpm`, never more, so a loop does not spill into the
// next bar.
inline std::size_t bar_frames(double bpm, double bars) {
  return static_cast<std::size_t>(std::floor(RATE * 240.0 / bpm * bars));
}

// A mono buffer; a loop wraps what sounds past its end back onto its start.
struct Buffer {
  std::vector<double> s;
  bool loop = true;
  explicit Buffer(std::size_t frames, bool looped = true) : s(frames, 0.0), loop(looped) {}
  void add(std::size_t i, double v) {
    if (i < s.size()) {
      s[i] += v;
    } else if (loop) {
      s[i % s.size()] += v;
    }
  }
  void add(std::size_t at, const std::vector<double>& sound, double gain = 1.0) {
    for (std::size_t i = 0; i < sound.size(); ++i) add(at + i, sound[i] * gain);
  }
};

// xorshift64*: the same noise on every machine and every run.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : x_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  double next() {  // uniform in [-1, 1)
    x_ ^= x_ >> 12;
    x_ ^= x_ << 25;
    x_ ^= x_ >> 27;
    return static_cast<double>((x_ * 0x2545F4914F6CDD1Dull) >> 11) / 4503599627370496.0 - 1.0;
  }

 private:
  std::uint64_t x_;
};

// Sawtooth with polyBLEP corrections, so high notes do not alias into noise.
class Saw {
 public:
  double next(double hz) {
    const double dt = hz / RATE;
    double v = 2.0 * phase_ - 1.0;
    v -= blep(phase_, dt);
    phase_ += dt;
    if (phase_ >= 1.0) phase_ -= 1.0;
    return v;
  }

 private:
  static double blep(double t, double dt) {
    if (t < dt) {
      t /= dt;
      return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
      t = (t - 1.0) / dt;
      return t * t + t + t + 1.0;
    }
    return 0.0;
  }
  double phase_ = 0.0;
};

class Sine {
 public:
  explicit Sine(double phase = 0.0) : phase_(phase) {}
  double next(double hz) {
    const double v = std::sin(2.0 * PI * phase_);
    phase_ += hz / RATE;
    phase_ -= std::floor(phase_);
    return v;
  }

 private:
  double phase_;
};

// State-variable filter (topology-preserving form); cutoff may change every sample.
class Svf {
 public:
  struct Out {
    double low, band, high;
  };
  Out next(double x, double cutoff_hz, double q) {
    const double g = std::tan(PI * std::min(cutoff_hz, RATE * 0.45) / RATE);
    const double k = 1.0 / q;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double v3 = x - ic2_;
    const double v1 = a1 * ic1_ + g * a1 * v3;
    const double v2 = ic2_ + g * v1;
    ic1_ = 2.0 * v1 - ic1_;
    ic2_ = 2.0 * v2 - ic2_;
    return {v2, v1, x - k * v1 - v2};
  }

 private:
  double ic1_ = 0.0, ic2_ = 0.0;
};

// Exponential decay to -60 dB after `t60` seconds.
inline double decay(double t, double t60) { return t < 0 ? 0.0 : std::exp(-6.907755 * t / t60); }

// Linear attack, hold, linear release: 0 outside [0, attack + hold + release].
inline double ahr(double t, double attack, double hold, double release) {
  if (t < 0) return 0.0;
  if (t < attack) return t / attack;
  if (t < attack + hold) return 1.0;
  if (t < attack + hold + release) return 1.0 - (t - attack - hold) / release;
  return 0.0;
}

// Soft clipping for a little warmth.
inline double saturate(double x) { return std::tanh(x); }

}  // namespace orvane::data
