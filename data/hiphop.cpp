#include <array>

#include "instruments.h"
#include "kits.h"

namespace orvane::data {
namespace {

constexpr double BEAT = 60.0 / HIPHOP_BPM;
constexpr double STEP = BEAT / 4;  // one sixteenth

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

// A sixteenth's start; the off sixteenths lag a little for the swing.
double swung(int step) { return step * STEP + (step % 2 ? 0.16 * STEP : 0.0); }

}  // namespace

std::vector<double> choir_dm() {
  // Voiced so the parts move by step; in the song's key, five semitones down, the chords are
  // Am | F | C | Dm under the bass line.
  const std::array<std::array<int, 4>, 4> chords{{
      {50, 53, 57, 62},  // Dm
      {50, 53, 58, 62},  // Bb
      {48, 53, 57, 60},  // F
      {50, 55, 58, 62},  // Gm
  }};
  Buffer b(bar_frames(HIPHOP_BPM, 4));
  Noise breath(11);
  const double bar = 4 * BEAT;
  const std::array<double, 3> detune{-8.0, 0.0, 7.0};
  for (int c = 0; c < 4; ++c) {
    for (int v = 0; v < 4; ++v) {
      for (int d = 0; d < 3; ++d) {
        const Vowel& vowel = v == 3 ? OH : CHOIR_AH;
        const auto note =
            sung_note(breath, chords[c][v], bar + 0.1, vowel, detune[d], 0.13 * (v * 3 + d));
        // Slow swells: the choir breathes in over the first beat of each chord.
        std::vector<double> swell(note.size());
        for (std::size_t i = 0; i < note.size(); ++i) {
          swell[i] = note[i] * std::min(1.0, double(i) / (0.35 * RATE));
        }
        b.add(at(c * bar), swell, v == 0 ? 0.8 : 1.0);
      }
    }
  }
  add_room(b, 2.5, 0.84);
  return b.s;
}

std::vector<double> top_loop() {
  Buffer b(bar_frames(HIPHOP_BPM, 4));
  Noise noise(88);
  const std::array<double, 4> accent{1.0, 0.45, 0.7, 0.5};
  for (int bar = 0; bar < 4; ++bar) {
    for (int s = 0; s < 16; ++s) {
      const int step = bar * 16 + s;
      const bool open = s == 14 && bar % 2 == 1;
      b.add(at(swung(step)), noise_hit(noise, open ? 0.35 : 0.05, 7000, 16000),
            open ? 0.5 : 0.35 * accent[s % 4]);
      if (s == 4 || s == 12) {  // tambourine on two and four
        b.add(at(swung(step)), noise_hit(noise, 0.22, 3500, 11000, 0.002), 0.5);
      }
    }
    // A rim and a pair of bongo blips, moved in the second half for some call and answer.
    b.add(at(swung(bar * 16 + 7)), drum_tone(noise, 2200, 1700, 0.004, 0.06, 0.3), 0.25);
    const int bongo = bar < 2 ? 10 : 11;
    b.add(at(swung(bar * 16 + bongo)), drum_tone(noise, 520, 400, 0.01, 0.18, 0.2), 0.35);
    b.add(at(swung(bar * 16 + bongo + 3)), drum_tone(noise, 380, 300, 0.01, 0.2, 0.2), 0.3);
  }
  return b.s;
}

}  // namespace orvane::data
