// The instruments the kits are played on: noise hits (hats, shakers, tambourine), pitched drums
// (kick, congas, claves), a sung vowel, a brass voice, a plucked bass, and a small room reverb.
#pragma once

#include <vector>

#include "dsp.h"

namespace orvane::data {

// Noise band-limited to [low_hz, high_hz], decaying to -60 dB after t60 seconds.
std::vector<double> noise_hit(Noise& noise, double t60, double low_hz, double high_hz,
                              double attack = 0.0005);

// A sine drum whose pitch falls from `from_hz` to `to_hz` (time constant `sweep`), with a short
// noise click when `click` > 0.
std::vector<double> drum_tone(Noise& noise, double from_hz, double to_hz, double sweep, double t60,
                              double click = 0.0);

struct Vowel {
  double f1, f2, f3;
};
inline constexpr Vowel AH{800, 1150, 2900};
inline constexpr Vowel OH{450, 800, 2830};
inline constexpr Vowel EH{400, 2000, 2800};
inline constexpr Vowel CHOIR_AH{730, 1090, 2440};

// A sung note: glottal buzz through three formants, a scoop into the pitch, delayed vibrato.
std::vector<double> sung_note(Noise& noise, double midi, double seconds, const Vowel& vowel,
                              double detune_cents = 0.0, double vibrato_phase = 0.0);

// A brass note: two detuned saws through a low-pass that opens on the attack.
std::vector<double> brass_note(double midi, double seconds);

// A plucked synth bass with a sub-octave sine.
std::vector<double> bass_note(double midi, double seconds);

// Adds a short room to `b` (wrapped round for loops, so the tail of the end sounds at the start).
void add_room(Buffer& b, double wet, double size = 0.8);

}  // namespace orvane::data
