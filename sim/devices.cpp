/*
 * Builds simulated devices from code and offers them as a browser of folders and files. Small
 * helpers make one parameter each, the device functions string them together in a fixed order, and
 * the racks nest whole devices inside chains. The items table ties a folder path and file name to
 * a builder, which browser_item runs anew for each load, so loaded devices share no state.
 * Parameter order matters because commands can address parameters by index.
 */
#include "devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvane::sim {

namespace {

// The display appends the unit directly after the figure, so a unit has to bring its own leading
// space, as in " Hz".
Param number(std::string name, double min, double max, double value, std::string unit = "") {
  Param p{std::move(name), min, max, value, Display::Number};
  p.unit = std::move(unit);
  return p;
}
Param toggle(std::string name, bool on) {
  return {std::move(name), 0, 1, on ? 1.0 : 0.0, Display::Toggle};
}
// The value is an index into `choices`, so three choices give the range 0 to 2. The list must not
// be empty, since size() - 1 is unsigned, and its size has to be read before the move below.
Param choice(std::string name, std::vector<std::string> choices, int value) {
  Param p{std::move(name), 0, double(choices.size() - 1), double(value), Display::Choice};
  p.choices = std::move(choices);
  return p;
}
Param percent(std::string name, double value) {
  return {std::move(name), 0, 1, value, Display::Percent};
}
// A 0..1 parameter whose display runs from lo to hi in the kind given.
Param mapped(std::string name, Display display, double lo, double hi, double value) {
  // `value` is the position in 0..1, not the figure shown: 0.5 on a linear -36..36 dB display
  // shows 0.0 dB.
  return {std::move(name), 0, 1, value, display, lo, hi};
}
// The position at which a logarithmic lo..hi display shows `shown`.
double log_position(double lo, double hi, double shown) {
  // Undoes the logarithmic spread the display applies, so a default can be written as the figure
  // shown: 10 ms in 0.01..1000 is log(1000) / log(100000) = 0.6. Both `lo` and `shown` must be
  // above zero.
  return std::log(shown / lo) / std::log(hi / lo);
}
Param raw_db(std::string name, double min, double max, double value) {
  return {std::move(name), min, max, value, Display::RawDb};
}
Param device_on() { return toggle("Device On", true); }

// "Device On" takes index 0, so the first macro name is parameter 1. Macros run from 0 to 127 and
// start at 0.
std::vector<Param> macros(const std::vector<std::string>& names) {
  std::vector<Param> ps{device_on()};
  for (const auto& n : names) ps.push_back(number(n, 0, 127, 0));
  return ps;
}

// Each band adds five parameters after "Device On", so band b starts at index 1 + 5 * (b - 1).
// Band 2 has its switch at 6 and its gain at 9, and "Output Gain" follows the eight bands at 41.
Device eq_eight() {
  Device d{"EQ Eight", "Eq8", "audio_effect", {device_on()}, {}};
  const std::vector<std::string> types = {"48 dB Low Cut",  "12 dB Low Cut", "Low Shelf",
                                          "Bell",           "Notch",         "High Shelf",
                                          "12 dB High Cut", "48 dB High Cut"};
  // Indexes into `types`: band 1 starts as a Low Shelf, bands 2 to 7 as Bell and band 8 as a High
  // Shelf.
  const int default_type[8] = {2, 3, 3, 3, 3, 3, 3, 5};
  for (int b = 1; b <= 8; ++b) {
    d.parameters.push_back(toggle(fmt::format("{} Filter On A", b), b <= 4));
    d.parameters.push_back(choice(fmt::format("{} Filter Type A", b), types, default_type[b - 1]));
    // The defaults spread the bands evenly over the logarithmic range: position 0.1 shows about
    // 21.6 Hz for band 1, and 0.8 about 4.72 kHz for band 8.
    d.parameters.push_back(
        mapped(fmt::format("{} Frequency A", b), Display::Hz, 10, 22000, 0.1 * b));
    d.parameters.push_back(raw_db(fmt::format("{} Gain A", b), -15, 15, 0));
    d.parameters.push_back(number(fmt::format("{} Resonance A", b), 0.1, 18, 0.71));
  }
  d.parameters.push_back(raw_db("Output Gain", -12, 12, 0));
  d.parameters.push_back(number("Scale", -2, 2, 1));
  d.parameters.push_back(toggle("Adaptive Q", true));
  return d;
}

// Drive at 0.5 of -36..36 and Output at 1.0 of -36..0 both show 0.0 dB, so the device starts with
// neutral levels.
Device saturator() {
  return {"Saturator",
          "Saturator",
          "audio_effect",
          {device_on(), mapped("Drive", Display::LinearDb, -36, 36, 0.5),
           choice("Type",
                  {"Analog Clip", "Soft Sine", "Medium Curve", "Hard Curve", "Sinoid Fold",
                   "Digital Clip", "Waveshaper"},
                  0),
           percent("Base", 0), toggle("Color On", false), percent("Color Amt Low", 0),
           mapped("Color Freq", Display::Hz, 30, 18500, 0.5), percent("Color Width", 0.3),
           percent("Color Amt Hi", 0), mapped("Output", Display::LinearDb, -36, 0, 1.0),
           percent("Dry/Wet", 1.0), toggle("Soft Clip", false)},
          {}};
}

// The defaults are written as positions that give round figures. Threshold at 70/76 of -70..6 is 0
// dB, and Ratio at 0.75/0.98 shows 1 / (1 - 0.75), which is "4.00 : 1". Attack and Release go
// through log_position to show 10 ms and 50 ms.
Device compressor() {
  return {"Compressor",
          "Compressor2",
          "audio_effect",
          {device_on(),
           mapped("Threshold", Display::LinearDb, -70, 6, 70.0 / 76.0),
           {"Ratio", 0, 1, 0.75 / 0.98, Display::Ratio},
           number("Expansion Ratio", 1, 2, 1),
           mapped("Attack", Display::Ms, 0.01, 1000, log_position(0.01, 1000, 10)),
           mapped("Release", Display::Ms, 1, 3000, log_position(1, 3000, 50)),
           toggle("Auto Release", false),
           raw_db("Output Gain", -36, 36, 0),
           toggle("Makeup", false),
           percent("Dry/Wet", 1.0),
           choice("Model", {"Peak", "RMS", "Expand"}, 0),
           raw_db("Knee", 0, 18, 6),
           choice("Env Mode", {"Lin", "Log"}, 0),
           choice("Lookahead", {"0 ms", "1 ms", "10 ms"}, 0),
           toggle("S/C On", false),
           raw_db("S/C Gain", -70, 24, 0),
           percent("S/C Mix", 0),
           toggle("S/C EQ On", false),
           choice("S/C EQ Type", {"Lowpass", "Bandpass", "Highpass", "Notch", "Peak", "Shelf"}, 0),
           mapped("S/C EQ Freq", Display::Hz, 30, 15000, 0.5),
           raw_db("S/C EQ Gain", -15, 15, 0),
           number("S/C EQ Q", 0, 1, 0.5)},
          {}};
}

// The sync defaults are indexes into `divisions`, not the divisions themselves: 2 picks "3" on the
// left and 3 picks "4" on the right.
Device delay() {
  const std::vector<std::string> divisions = {"1", "2", "3", "4", "5", "6", "8", "16"};
  return {"Delay",
          "Delay",
          "audio_effect",
          {device_on(),
           toggle("L Sync", true),
           choice("L Sync Enum", divisions, 2),
           number("L Offset", -0.33, 0.33, 0),
           mapped("L Time", Display::Ms, 1, 5000, 0.5),
           toggle("R Sync", true),
           choice("R Sync Enum", divisions, 3),
           number("R Offset", -0.33, 0.33, 0),
           mapped("R Time", Display::Ms, 1, 5000, 0.5),
           toggle("Link", true),
           toggle("Ping Pong", false),
           toggle("Freeze", false),
           percent("Feedback", 0.5),
           toggle("Filter On", true),
           mapped("Filter Freq", Display::Hz, 50, 18000, 0.6),
           number("Filter Width", 0.5, 9, 6),
           number("Mod Freq", 0.01, 40, 0.5, " Hz"),
           percent("Dly < Mod", 0),
           percent("Filter < Mod", 0),
           percent("Dry/Wet", 0.5)},
          {}};
}

Device limiter() {
  return {"Limiter",
          "Limiter",
          "audio_effect",
          {device_on(), raw_db("Gain", -24, 24, 0), raw_db("Ceiling", -24, 0, -0.3),
           mapped("Release", Display::Ms, 1, 3000, 0.5)},
          {}};
}

// One pad of the kit: a drum voice whose parameter 3 drives it.
Device drum_voice(const std::string& name) {
  // Drive sits at index 3 only because "Device On", Tune and Decay come before it; a parameter
  // added ahead of it would shift it.
  return {
      name,
      "DrumCell",
      "instrument",
      {device_on(), number("Tune", -48, 48, 0, " st"), mapped("Decay", Display::Ms, 1, 10000, 0.5),
       number("Drive", 0, 100, 0, " %"), percent("Tone", 0.5), raw_db("Volume", -36, 6, 0)},
      {}};
}

Device core_kit() {
  Device d{"808 Core Kit",
           "DrumGroupDevice",
           "drum_rack",
           macros({"Tune", "Decay", "Drive", "Tone", "Snap", "Hats", "Room", "Volume"}),
           {}};
  // Each pad becomes a chain holding one voice of the same name, so the order here sets the chain
  // indexes, from Kick 808 at 0 to Open Hat 808 at 6.
  for (const char* pad : {"Kick 808", "Snare 808", "Clap 808", "Closed Hat 808", "Pedal Hat 808",
                          "Low Tom 808", "Open Hat 808"}) {
    d.chains.push_back({pad, {drum_voice(pad)}});
  }
  return d;
}

// The rack shows only its macros as its own parameters; the synth sits in its single chain. The
// rack's type is "instrument", so it is refused on audio tracks.
Device drifter() {
  Device synth{"Drift",
               "Drift",
               "instrument",
               {device_on(), number("Osc 1 Shape", 0, 1, 0.2),
                mapped("Filter Freq", Display::Hz, 20, 18000, 0.4),
                mapped("Env 1 Decay", Display::Ms, 1, 60000, 0.45), number("Glide", 0, 1, 0.1),
                raw_db("Volume", -36, 6, -6)},
               {}};
  return {"808 Drifter",
          "InstrumentGroupDevice",
          "instrument",
          macros({"Drive", "Glide", "Decay", "Tone"}),
          {{"808 Drifter", {synth}}}};
}

Device master_rack(const std::string& name, double drive) {
  Device d{name,
           "AudioEffectGroupDevice",
           "rack",
           macros({"Width", "Warmth", "Glue", "Low End", "Air", "Punch", "Loudness", "Ceiling"}),
           {}};
  // Index 2 is "Warmth", after "Device On" and "Width". `drive` is a share of the macro's range:
  // 0.4 gives 50.8 and 0.8 gives 101.6, so it should stay within 0..1.
  d.parameters[2].value = drive * 127;
  d.chains.push_back({"Master", {eq_eight(), compressor(), limiter()}});
  return d;
}

// `make` is a plain function pointer, so a builder that takes arguments needs a lambda without
// captures around it, as the two master racks have.
struct Item {
  std::vector<std::string> path;
  std::string filename;
  Device (*make)();
};

const std::vector<Item>& items() {
  static const std::vector<Item> all = {
      {{"audio_effects"}, "EQ Eight", eq_eight},
      {{"audio_effects"}, "Saturator", saturator},
      {{"audio_effects"}, "Compressor", compressor},
      {{"audio_effects"}, "Delay", delay},
      {{"drums"}, "808 Core Kit.adg", core_kit},
      {{"sounds", "Bass"}, "808 Drifter.adg", drifter},
      {{"audio_effects", "Audio Effect Rack", "Mixing & Mastering"},
       "Master Wide & Warm.adg",
       [] { return master_rack("Master Wide & Warm", 0.4); }},
      {{"audio_effects", "Audio Effect Rack", "Mixing & Mastering"},
       "Master Dance Aggressive.adg",
       [] { return master_rack("Master Dance Aggressive", 0.8); }},
  };
  return all;
}

}  // namespace

// Folders and file name must match exactly, case and extension included: the racks and instruments
// end in ".adg", the plain effects do not.
std::optional<Device> browser_item(const std::vector<std::string>& path,
                                   const std::string& filename) {
  for (const auto& item : items()) {
    if (item.path == path && item.filename == filename) return item.make();
  }
  return std::nullopt;
}

std::vector<std::string> browser_listing() {
  std::vector<std::string> out;
  for (const auto& item : items()) {
    std::string s;
    for (const auto& folder : item.path) s += folder + "/";
    out.push_back(s + item.filename);
  }
  return out;
}

// Goes by the type text alone, so a new instrument has to carry one of these two types to be kept
// off audio tracks. The master racks are "rack" and pass.
bool is_instrument(const Device& device) {
  return device.type == "instrument" || device.type == "drum_rack";
}

// 0.85 is the fader position that shows 0.0 dB.
Param make_volume() { return {"Track Volume", 0, 1, 0.85, Display::Fader}; }
Param make_panning() { return {"Track Panning", -1, 1, 0, Display::Pan}; }

}  // namespace orvane::sim
