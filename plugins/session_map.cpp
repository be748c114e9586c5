// The stand-in classifier: it judges a track by its instruments alone, from a small table of
// device-name fragments. Effects (EQ, compressor, delay...) say nothing about a track's role, and
// a track without devices gets no role, which leaves the decision to the bridge's keyword table.
#include "session_map.h"

#include <array>
#include <string>
#include <string_view>

namespace {

struct Clue {
  std::string_view fragment;  // lower case, found anywhere in a device name
  const char* role;
  double confidence;
  const char* evidence;
};

// The first row that any device matches wins; devices are tried in chain order within a row.
constexpr std::array<Clue, 14> CLUES{{
    {"kick", "kick", 0.9, "a kick instrument"},
    {"808 core kit", "kick", 0.7, "an 808 drum kit"},
    {"drum rack", "perc", 0.5, "a drum rack"},
    {"drifter", "bass", 0.8, "a bass preset"},
    {"bass", "bass", 0.8, "a bass instrument"},
    {"hat", "hats", 0.8, "a hi-hat instrument"},
    {"shaker", "shakers", 0.8, "a shaker instrument"},
    {"clap", "clap", 0.8, "a clap instrument"},
    {"conga", "perc", 0.8, "a hand-drum instrument"},
    {"bongo", "perc", 0.8, "a hand-drum instrument"},
    {"arpeggiator", "arp", 0.7, "an arpeggiator"},
    {"vocoder", "vocal", 0.6, "a vocoder"},
    {"operator", "synth_stab", 0.5, "an FM synth"},
    {"wavetable", "lead", 0.5, "a wavetable synth"},
}};

// ASCII letters only, the same in every locale: std::tolower follows the one the host set, and
// under Turkish rules "I" does not become "i", so "KICK" would name no kick.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int classify_track_l1(const char* name, const char* const* device_names,
                                 size_t device_count, session_map_verdict* out) {
  if (!out) return 1;
  if (!name || (device_count && !device_names)) {
    *out = {nullptr, 0.0, "missing track name or device list"};
    return 1;
  }
  for (const Clue& clue : CLUES) {
    for (size_t i = 0; i < device_count; ++i) {
      if (device_names[i] && lower(device_names[i]).find(clue.fragment) != std::string::npos) {
        *out = {clue.role, clue.confidence, clue.evidence};
        return 0;
      }
    }
  }
  *out = {nullptr, 0.0, device_count ? "no instrument it knows" : "no devices"};
  return 0;
}
