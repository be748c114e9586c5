// The shipped sounds, each a whole number of bars at its kit's tempo (the kick is a one-shot).
#pragma once

#include <vector>

namespace orvane::data {

inline constexpr double HIPHOP_BPM = 88;
inline constexpr double AFRO_BPM = 125;

// Hip-hop beat, 4 bars each: a D-minor choir pad (Dm | Bb | F | Gm) and a swung top loop.
std::vector<double> choir_dm();
std::vector<double> top_loop();

// Afro Latin House kit in G minor.
std::vector<double> afro_kick();    // one-shot
std::vector<double> afro_bass();    // 2 bars
std::vector<double> afro_perc();    // 2 bars: congas and a 3-2 son clave
std::vector<double> afro_hats();    // 1 bar
std::vector<double> afro_shaker();  // 1 bar
std::vector<double> afro_horn();    // 4 bars
std::vector<double> afro_vocal();   // 8 bars: a call, then its answer

// The logo drawn at size x size pixels, as RGBA rows (the shipped PNG is 64 x 64).
std::vector<unsigned char> logo_rgba(int size);

}  // namespace orvane::data
