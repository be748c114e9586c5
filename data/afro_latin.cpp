#include <array>

#include "instruments.h"
#include "kits.h"

namespace orvane::data {
namespace {

constexpr double STEP = 60.0 / AFRO_BPM / 4;  // one sixteenth

std::size_t at(double step) { return static_cast<std::size_t>(step * STEP * RATE); }

struct Note {
  int step;  // sixteenths from the loop's start
  int length;
  int midi;
};

}  // namespace

std::vector<double> afro_kick() {
  Noise noise(1);
  // Tuned to G1 so it sits under the bass.
  return drum_tone(noise, 170.0, midi_hz(31), 0.03, 0.45, 0.5);
}

std::vector<double> afro_bass() {
  // Off the downbeats, where the kick is: G minor, then the move to F and D.
  const std::array<Note, 10> line{{
      {2, 2, 43},
      {6, 1, 43},
      {7, 2, 46},
      {10, 2, 43},
      {14, 2, 48},
      {18, 2, 41},
      {22, 1, 41},
      {23, 2, 45},
      {26, 2, 38},
      {30, 2, 41},
  }};
  Buffer b(bar_frames(AFRO_BPM, 2));
  for (const Note& n : line) b.add(at(n.step), bass_note(n.midi, n.length * STEP * 0.9));
  return b.s;
}

std::vector<double> afro_perc() {
  Buffer b(bar_frames(AFRO_BPM, 2));
  Noise noise(3);
  // 3-2 son clave across the two bars.
  for (int step : {0, 6, 12, 20, 24}) {
    b.add(at(step), drum_tone(noise, 2600, 2500, 0.002, 0.09), 0.35);
  }
  // Conga tumbao: slaps on the high drum, open tones on the low one, tuned to D and G.
  const double high = midi_hz(62), low = midi_hz(55);
  for (int bar = 0; bar < 2; ++bar) {
    const int o = bar * 16;
    b.add(at(o + 3), drum_tone(noise, high * 1.4, high, 0.008, 0.12, 0.6), 0.5);
    b.add(at(o + 6), drum_tone(noise, low * 1.3, low, 0.01, 0.3, 0.2), 0.6);
    b.add(at(o + 7), drum_tone(noise, low * 1.3, low, 0.01, 0.3, 0.2), 0.5);
    b.add(at(o + 10), drum_tone(noise, high * 1.3, high, 0.008, 0.22, 0.2), 0.5);
    b.add(at(o + 14), drum_tone(noise, low * 1.3, low, 0.01, 0.3, 0.2), 0.6);
    b.add(at(o + 15), drum_tone(noise, low * 1.3, low, 0.01, 0.3, 0.2), 0.45);
  }
  // A bongo fill at the end of the phrase.
  for (int step : {27, 28, 29}) {
    b.add(at(step), drum_tone(noise, midi_hz(69) * 1.3, midi_hz(69), 0.006, 0.15, 0.3), 0.35);
  }
  add_room(b, 0.6, 0.6);
  return b.s;
}

std::vector<double> afro_hats() {
  Buffer b(bar_frames(AFRO_BPM, 1));
  Noise noise(4);
  for (int s = 0; s < 16; ++s) {
    if (s % 4 == 2) {
      b.add(at(s), noise_hit(noise, 0.24, 8000, 17000), 0.8);  // the open hat on the off-beat
    } else {
      b.add(at(s), noise_hit(noise, 0.04, 9000, 17000), s % 2 ? 0.35 : 0.25);
    }
  }
  return b.s;
}

std::vector<double> afro_shaker() {
  Buffer b(bar_frames(AFRO_BPM, 1));
  Noise noise(5);
  for (int s = 0; s < 16; ++s) {
    const double push = s % 2 ? 0.1 : 0.0;  // a slight swing on the off sixteenths
    const double gain = s % 4 == 2 ? 0.9 : (s % 2 ? 0.6 : 0.45);
    b.add(static_cast<std::size_t>((s + push) * STEP * RATE),
          noise_hit(noise, 0.11, 4500, 9000, 0.012), gain);
  }
  return b.s;
}

std::vector<double> afro_horn() {
  // A call over four bars, climbing to D and answered down to G.
  const std::array<Note, 17> riff{{
      {0, 3, 67},
      {3, 3, 70},
      {6, 2, 72},
      {10, 6, 74},
      {18, 2, 72},
      {20, 2, 70},
      {22, 10, 67},
      {32, 3, 67},
      {35, 3, 70},
      {38, 2, 72},
      {42, 4, 77},
      {46, 2, 74},
      {50, 2, 72},
      {52, 2, 70},
      {54, 4, 69},
      {58, 4, 67},
      {62, 2, 62},
  }};
  Buffer b(bar_frames(AFRO_BPM, 4));
  for (const Note& n : riff) b.add(at(n.step), brass_note(n.midi, n.length * STEP * 0.92));
  add_room(b, 1.2, 0.8);
  return b.s;
}

std::vector<double> afro_vocal() {
  struct Sung {
    int step;
    int length;
    int midi;
    const Vowel* vowel;
  };
  // The call in bars 1-2, a short cry in bar 4, the answer in bars 5-8.
  const std::array<Sung, 15> phrase{{
      {2, 2, 67, &AH},
      {4, 2, 70, &AH},
      {6, 4, 74, &OH},
      {10, 2, 72, &EH},
      {12, 4, 70, &AH},
      {16, 12, 67, &OH},
      {54, 2, 74, &EH},
      {66, 2, 67, &AH},
      {68, 2, 70, &AH},
      {70, 4, 74, &OH},
      {74, 2, 77, &EH},
      {76, 4, 74, &AH},
      {80, 12, 72, &OH},
      {100, 4, 70, &AH},
      {104, 16, 67, &OH},
  }};
  Buffer b(bar_frames(AFRO_BPM, 8));
  Noise breath(6);
  for (const Sung& n : phrase) {
    b.add(at(n.step), sung_note(breath, n.midi, n.length * STEP * 0.95, *n.vowel));
  }
  add_room(b, 1.5, 0.82);
  return b.s;
}

}  // namespace orvane::data
