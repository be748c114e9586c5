// The simulator's picture of a Live set: tracks with their mixers, devices, clip slots and
// arrangement clips, the master track, tempo, signature and transport.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::sim {

// How a parameter's value reads on Live's display (see display.h).
enum class Display {
  Number,    // the value with two decimals
  Toggle,    // "Off" / "On"
  Choice,    // one of `choices`, by the rounded value
  Percent,   // value in 0..1 as "%"
  LinearDb,  // lo..hi dB spread linearly over the range
  Fader,     // the mixer's volume law, "-inf dB" at 0
  Pan,       // "C", "25L", "50R"
  Hz,        // lo..hi Hz, logarithmic over the range
  Ms,        // lo..hi ms, logarithmic over the range
  Ratio,     // compressor ratio, " : 1"
  RawDb,     // the value itself in dB
};

struct Param {
  Param() = default;
  Param(std::string n, double lowest, double highest, double v, Display d, double l = 0.0,
        double h = 1.0)
      : name(std::move(n)), min(lowest), max(highest), value(v), display(d), lo(l), hi(h) {}

  std::string name;
  double min = 0.0;
  double max = 1.0;
  double value = 0.0;
  Display display = Display::Number;
  double lo = 0.0;  // display range, for the kinds that map the value
  double hi = 1.0;
  std::vector<std::string> choices;
  std::string unit;  // Number and RawDb: a suffix such as " dB" or " %"
};

struct Chain;

struct Device {
  std::string name;
  std::string class_name;  // "Eq8", "Saturator", "InstrumentGroupDevice", ...
  std::string type;        // "audio_effect", "instrument", "drum_rack", "rack"
  std::vector<Param> parameters;
  std::vector<Chain> chains;
};

struct Chain {
  std::string name;
  std::vector<Device> devices;
};

struct Note {
  int pitch = 60;
  double start_time = 0.0;
  double duration = 0.25;
  int velocity = 100;
};

struct Clip {
  bool audio = false;
  std::string name;
  double start_time = 0.0;  // beats from the song's start; arrangement clips only
  double length = 4.0;      // beats
  std::string file_path;    // audio clips
  int pitch = 0;            // semitones, audio clips
  double offset = 0.0;      // beats cut from the clip's front when a later clip split it
  std::vector<Note> notes;  // MIDI clips
};

struct Mixer {
  Param volume;
  Param panning;
};

struct Track {
  std::string name;
  std::string type;  // "audio", "midi"; the master track is "master"
  int color = 0;
  Mixer mixer;
  std::vector<Device> devices;
  std::vector<std::optional<Clip>> slots;
  std::vector<Clip> arrangement;  // ordered by start_time
};

inline constexpr int SCENES = 8;

struct Song {
  double tempo = 120.0;
  int signature_num = 4;
  int signature_den = 4;
  bool playing = false;
  bool loop = false;
  std::string view = "session";
  std::vector<Track> tracks;
  Track master;
};

// A fresh track with Live's defaults: fader at 0 dB, centred, eight empty clip slots.
Track make_track(std::string name, std::string type);
Song make_song();

}  // namespace orvane::sim
