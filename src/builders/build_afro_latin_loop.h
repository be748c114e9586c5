// The Afro Latin House loop: eight bars in G minor at 125 BPM, tiled from the shipped kit of
// seven audio loops, one coloured audio track each, all sent as one batch.
#pragma once

#include <array>
#include <filesystem>

#include "builders/frame.h"

namespace orvane::builders::afro_latin_loop {

inline constexpr int BPM = 125;
inline constexpr int LOOP_BARS = 8;
// The loop lengths, in bars, that a sound file may count as.
inline constexpr std::array<int, 5> ALLOWED = {1, 2, 4, 8, 16};

struct Element {
  const char* name;  // the track name, by which later builders find the track
  const char* file;
  int color;
};
inline constexpr std::array<Element, 7> ELEMENTS = {{
    {"Kick", "Kick.wav", 0xFF3355},
    {"Bass", "Bass.wav", 0x6644FF},
    {"Perc", "Perc.wav", 0xFF8A00},
    {"Hats", "Hats.wav", 0xFFD500},
    {"Shaker", "Shaker.wav", 0x33CC66},
    {"Horn", "Horn.wav", 0xFFAA00},
    {"Vocal", "Vocal.wav", 0xFF44AA},
}};

// sounds/afro_latin in the resource folder.
std::filesystem::path sounds_dir();

// The member of ALLOWED nearest to `bars` on a log2 scale; the smaller one on a tie.
int nearest_allowed(double bars);

// The file's length in bars at BPM, as a member of ALLOWED; 1 when its header cannot be read.
int bar_len(const std::filesystem::path& file);

void build(Sink& out);

}  // namespace orvane::builders::afro_latin_loop
