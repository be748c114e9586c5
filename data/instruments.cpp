/*
 * Renders single notes and hits as mono samples at RATE, and adds reverb to a finished buffer.
 * Each voice works sample by sample, shaping an oscillator or noise source with filters and an
 * envelope, and returns a vector that the caller mixes in. Oscillators and filters are local, so
 * each note starts from fresh state. The Noise is the caller's and moves on with each draw, so
 * reordering calls that share one changes the sound.
 */
#include "instruments.h"

#include <array>

namespace orvane::data {
namespace {

std::size_t frames(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

}  // namespace

std::vector<double> noise_hit(Noise& noise, double t60, double low_hz, double high_hz,
                              double attack) {
  std::vector<double> out(frames(t60));
  Svf hp, lp;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    const double x = noise.next();
    // High-pass first, then low-pass, which leaves the band between the two cutoffs.
    const double band = lp.next(hp.next(x, low_hz, 0.7).high, high_hz, 0.7).low;
    const double env = std::min(1.0, t / attack) * decay(t, t60);
    out[i] = band * env;
  }
  return out;
}

std::vector<double> drum_tone(Noise& noise, double from_hz, double to_hz, double sweep, double t60,
                              double click) {
  std::vector<double> out(frames(t60));
  Sine osc;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    // The gap to `to_hz` shrinks to about 37% every `sweep` seconds: falling from 520 to 400 Hz
    // with a sweep of 0.01, the pitch is near 444 Hz after 10 ms.
    const double hz = to_hz + (from_hz - to_hz) * std::exp(-t / sweep);
    double v = osc.next(hz) * decay(t, t60) * std::min(1.0, t / 0.001);
    // The click skips the 1 ms ramp above, so it starts at full strength. It draws noise just for
    // its first 4 ms, and not at all when `click` is 0, which affects what later users of the same
    // Noise get.
    if (click > 0 && t < 0.004) v += click * noise.next() * (1.0 - t / 0.004);
    out[i] = v;
  }
  return out;
}

std::vector<double> sung_note(Noise& noise, double midi, double seconds, const Vowel& vowel,
                              double detune_cents, double vibrato_phase) {
  const double release = 0.12;
  std::vector<double> out(frames(seconds + release));
  Saw buzz;
  Sine vibrato(vibrato_phase);
  std::array<Svf, 3> formant;
  const std::array<double, 3> freq{vowel.f1, vowel.f2, vowel.f3};
  const std::array<double, 3> gain{1.0, 0.55, 0.3};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    const double scoop = -0.6 * std::exp(-t / 0.05);  // singers slide up into a note
    // In semitones: none for the first 0.2 s, then growing to 0.25 by 0.5 s. The vibrato
    // oscillator runs from the start regardless, so its phase depends on the note's age alone.
    const double depth = 0.25 * std::min(1.0, std::max(0.0, (t - 0.2) / 0.3));
    const double pitch = midi + detune_cents / 100.0 + scoop + depth * vibrato.next(5.5);
    const double src = buzz.next(midi_hz(pitch)) + 0.08 * noise.next();
    double v = 0.0;
    for (int k = 0; k < 3; ++k) {
      // Bandwidth widens with frequency: 730 Hz gets 89.2 Hz, a q of about 8.2. The band output
      // peaks at q, so dividing by it leaves `gain` to set each formant's level.
      const double q = freq[k] / (60.0 + 0.04 * freq[k]);
      v += gain[k] * formant[k].next(src, freq[k], q).band / q;
    }
    // Attack and hold together last `seconds` for notes of at least 0.06 s, so the release fills
    // the extra frames at the end.
    out[i] = v * ahr(t, 0.06, std::max(0.0, seconds - 0.06), release);
  }
  return out;
}

std::vector<double> brass_note(double midi, double seconds) {
  const double release = 0.08;
  std::vector<double> out(frames(seconds + release));
  Saw a, b, low;
  Svf lp;
  const double hz = midi_hz(midi);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    const double v = a.next(hz * 1.003) + b.next(hz * 0.997) + 0.4 * low.next(hz * 0.5);
    // Rises within some tens of milliseconds, then settles toward 0.6. As the cutoff also follows
    // the pitch, a 220 Hz note starts at 330 Hz and settles near 2250 Hz.
    const double bloom = (1.0 - std::exp(-t / 0.03)) * (0.6 + 0.4 * decay(t, 0.8));
    const double cutoff = hz * 1.5 + 3200.0 * bloom;
    out[i] = lp.next(v, cutoff, 0.9).low * ahr(t, 0.02, std::max(0.0, seconds - 0.02), release);
  }
  return out;
}

std::vector<double> bass_note(double midi, double seconds) {
  const double release = 0.04;
  std::vector<double> out(frames(seconds + release));
  Saw saw;
  Sine sub;
  Svf lp;
  const double hz = midi_hz(midi);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    const double cutoff = 180.0 + 1400.0 * decay(t, 0.25);
    // The sub joins after the filter, so the closing cutoff does not touch it.
    const double v = lp.next(saw.next(hz), cutoff, 1.4).low + 0.8 * sub.next(hz * 0.5);
    // Saturating before the envelope keeps the drive the same while the note fades.
    out[i] = saturate(1.5 * v) * ahr(t, 0.004, std::max(0.0, seconds - 0.004), release);
  }
  return out;
}

void add_room(Buffer& b, double wet, double size) {
  // Four damped combs into two all-passes. Run over the loop twice so its state at the start
  // already holds the end's tail.
  struct Comb {
    std::vector<double> line;
    std::size_t pos = 0;
    double store = 0.0;
  };
  std::array<Comb, 4> combs;
  const std::array<std::size_t, 4> comb_len{1557, 1617, 1491, 1422};
  for (int k = 0; k < 4; ++k) combs[k].line.assign(comb_len[k], 0.0);
  std::array<std::vector<double>, 2> allpass{std::vector<double>(556), std::vector<double>(225)};
  std::array<std::size_t, 2> ap_pos{0, 0};
  std::vector<double> out(b.s.size());
  const int passes = b.loop ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t i = 0; i < b.s.size(); ++i) {
      // Offsets the build-up in the combs: with `size` 0.8 a steady input grows fivefold in each,
      // twentyfold over the four.
      const double x = b.s[i] * 0.1;
      double y = 0.0;
      for (Comb& c : combs) {
        const double d = c.line[c.pos];
        // Damping: the weights sum to 1, so low frequencies keep their level while high ones fade
        // faster. The loop gain is then `size`, which must stay below 1 for the tail to die away.
        c.store = d * 0.7 + c.store * 0.3;
        c.line[c.pos] = x + c.store * size;
        c.pos = (c.pos + 1) % c.line.size();
        y += d;
      }
      for (int k = 0; k < 2; ++k) {
        const double d = allpass[k][ap_pos[k]];
        allpass[k][ap_pos[k]] = y + d * 0.5;
        ap_pos[k] = (ap_pos[k] + 1) % allpass[k].size();
        y = d - y;
      }
      out[i] = y;
    }
  }
  // `b` is changed only here, so both passes read the dry sound; `out` holds the last pass.
  for (std::size_t i = 0; i < b.s.size(); ++i) b.s[i] += wet * out[i];
}

}  // namespace orvane::data
