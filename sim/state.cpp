// The set as JSON (sim_state) and as text for a person (sim_picture).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "display.h"
#include "live_sim.h"

namespace orvane::sim {

namespace {

// Beats are quarter notes: 6/8 gives 3 and 7/8 gives 3.5. The 4.0 makes it floating-point
// arithmetic, without which 7/8 would lose its half beat.
double beats_per_bar(const Song& s) { return s.signature_num * 4.0 / s.signature_den; }

// The index is the position in the device's list, the same number that "parameters[N]" takes in an
// object path.
Json param_state(const Param& p, std::size_t index) {
  return Json{{"index", index}, {"name", p.name}, {"value", p.value},
              {"min", p.min},   {"max", p.max},   {"display", display_text(p, p.value)}};
}

// Calls itself for the devices inside each chain, so racks within racks come out nested to their
// full depth. The lists start as Json::array() because a default Json with nothing added would be
// written as null, not as an empty list.
Json device_state(const Device& d) {
  Json params = Json::array();
  for (std::size_t i = 0; i < d.parameters.size(); ++i)
    params.push_back(param_state(d.parameters[i], i));
  Json chains = Json::array();
  for (const auto& c : d.chains) {
    Json devices = Json::array();
    for (const auto& inner : c.devices) devices.push_back(device_state(inner));
    chains.push_back(Json{{"name", c.name}, {"devices", devices}});
  }
  return Json{{"name", d.name},
              {"class_name", d.class_name},
              {"type", d.type},
              {"parameters", params},
              {"chains", chains}};
}

Json notes_state(const std::vector<Note>& notes) {
  Json out = Json::array();
  for (const auto& n : notes)
    out.push_back(Json{{"pitch", n.pitch},
                       {"start_time", n.start_time},
                       {"duration", n.duration},
                       {"velocity", n.velocity}});
  return out;
}

// Audio and MIDI clips carry different keys: a reader must look at "is_audio_clip" before it asks
// for "file_path" or "notes". Bars count from 1 and may be fractional: in 4/4, beat 8 is bar 3 and
// beat 10 is bar 3.5.
Json clip_state(const Song& s, const Clip& c) {
  Json j = {{"name", c.name},
            {"is_audio_clip", c.audio},
            {"start_time", c.start_time},
            {"start_bar", c.start_time / beats_per_bar(s) + 1.0},
            {"length", c.length}};
  if (c.audio) {
    j["file_path"] = c.file_path;
    j["pitch"] = c.pitch;
    j["offset"] = c.offset;
  } else {
    j["notes"] = notes_state(c.notes);
  }
  return j;
}

// A negative index marks the master track, which gets no "index", "clip_slots" or
// "arrangement_clips" key.
Json track_state(const Song& s, const Track& t, long index) {
  Json j = Json::object();
  if (index >= 0) j["index"] = index;
  j["name"] = t.name;
  j["type"] = t.type;
  j["color"] = t.color;
  const auto& vol = t.mixer.volume;
  const auto& pan = t.mixer.panning;
  j["volume"] = {{"value", vol.value}, {"display", display_text(vol, vol.value)}};
  j["panning"] = {{"value", pan.value}, {"display", display_text(pan, pan.value)}};
  Json devices = Json::array();
  for (const auto& d : t.devices) devices.push_back(device_state(d));
  j["devices"] = devices;
  if (index < 0) return j;
  Json slots = Json::array();
  for (std::size_t i = 0; i < t.slots.size(); ++i) {
    // Empty slots are left out, so "slot_index" carries the real position: clips in slots 0 and 3
    // give two entries numbered 0 and 3.
    if (!t.slots[i]) continue;
    slots.push_back(Json{{"slot_index", i},
                         {"length", t.slots[i]->length},
                         {"notes", notes_state(t.slots[i]->notes)}});
  }
  j["clip_slots"] = slots;
  Json clips = Json::array();
  for (const auto& c : t.arrangement) clips.push_back(clip_state(s, c));
  j["arrangement_clips"] = clips;
  return j;
}

// Names the devices directly on the track, not those inside chains; "-" keeps the column filled
// when there are none.
std::string device_names(const Track& t) {
  std::string out;
  for (const auto& d : t.devices) out += (out.empty() ? "" : ", ") + d.name;
  return out.empty() ? "-" : out;
}

std::string pad(std::string text, std::size_t width) {
  // Cutting comes first because width - text.size() is unsigned and would wrap to a huge count for
  // a longer text.
  if (text.size() > width) text = text.substr(0, width);
  return text + std::string(width - text.size(), ' ');
}

// One character per bar: the number of clips that start in it, "=" where a clip goes on, "."
// where the track is silent.
std::string bar_cells(const Song& s, const Track& t, int bars) {
  const double bpb = beats_per_bar(s);
  std::string row;
  for (int b = 0; b < bars; ++b) {
    const double from = b * bpb, to = (b + 1) * bpb;
    int starts = 0;
    bool covered = false;
    for (const auto& c : t.arrangement) {
      // The tolerance is subtracted at both ends, so each start falls in exactly one bar. In 4/4 a
      // start of 3.9999999999, just short of beat 4 through rounding, counts for the second bar
      // and not the first.
      if (c.start_time >= from - 1e-9 && c.start_time < to - 1e-9) ++starts;
      // True when the clip overlaps the bar at all. The tolerance keeps a clip that ends on a bar
      // line from marking the next bar.
      if (c.start_time < to - 1e-9 && c.start_time + c.length > from + 1e-9) covered = true;
    }
    // Starts win over coverage, and more than nine show as "+". In 4/4 a clip at beat 4 with
    // length 8 gives ".1=." over four bars.
    row += starts > 9 ? '+' : starts > 0 ? char('0' + starts) : covered ? '=' : '.';
  }
  return row;
}

}  // namespace

Json song_state(const Song& s) {
  Json tracks = Json::array();
  for (std::size_t i = 0; i < s.tracks.size(); ++i)
    tracks.push_back(track_state(s, s.tracks[i], long(i)));
  return Json{{"tempo", s.tempo},
              {"signature_num", s.signature_num},
              {"signature_den", s.signature_den},
              {"is_playing", s.playing},
              {"loop", s.loop},
              {"view", s.view},
              {"tracks", tracks},
              {"master_track", track_state(s, s.master, -1)}};
}

// Builds the text from top to bottom: a summary line, the tracks with their filled slots, the
// master, the bar grid and last a short clip list per track. The grid's rows and its ruler share
// one bar count, so their columns agree.
std::string song_picture(const Song& s) {
  std::string out = fmt::format("Live set: {:.1f} BPM, {}/{}, {} track{}, {}, loop {}, {} view\n",
                                s.tempo, s.signature_num, s.signature_den, s.tracks.size(),
                                s.tracks.size() == 1 ? "" : "s", s.playing ? "playing" : "stopped",
                                s.loop ? "on" : "off", s.view);
  const auto mixer = [](const Track& t) {
    return pad(display_text(t.mixer.volume, t.mixer.volume.value), 9);
  };
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const Track& t = s.tracks[i];
    out += fmt::format("  {:>2} {} {:<5} #{:06X}  {}  {}\n", i, pad(t.name, 12), t.type, t.color,
                       mixer(t), device_names(t));
    for (std::size_t k = 0; k < t.slots.size(); ++k) {
      if (t.slots[k])
        out += fmt::format("       slot {}: MIDI clip, {:g} beats, {} notes\n", k,
                           t.slots[k]->length, t.slots[k]->notes.size());
    }
  }
  // The empty type and seven blanks stand where other tracks have their type and colour, which
  // keeps the master's volume in the same column.
  out += fmt::format("     {} {:<5} {:7}  {}  {}\n", pad("Master", 12), "", "", mixer(s.master),
                     device_names(s.master));

  const double bpb = beats_per_bar(s);
  double end = 0;
  for (const auto& t : s.tracks)
    for (const auto& c : t.arrangement) end = std::max(end, c.start_time + c.length);
  // Rounds the last clip's end up to whole bars; in 4/4 an end at beat 17 gives 5. The small
  // subtraction stops an end of 16 plus rounding error from adding a bar. The grid has at least 4
  // columns, even for an empty arrangement, and at most 128.
  const int bars = std::clamp(int(std::ceil(end / bpb - 1e-9)), 4, 128);
  out += "Arrangement (a column per bar: clips starting there, = clip goes on, . silence)\n";
  std::string ruler;
  // Labels each fourth bar and pads the label to four cells, so "1   5   9" puts every number
  // above its own bar's column.
  for (int b = 1; b <= bars; b += 4) ruler += pad(std::to_string(b), 4);
  out += fmt::format("     {} |{}\n", pad("", 12), ruler);
  for (const auto& t : s.tracks) {
    out += fmt::format("     {} |{}|\n", pad(t.name, 12), bar_cells(s, t, bars));
  }
  for (const auto& t : s.tracks) {
    if (t.arrangement.empty()) continue;
    std::string list;
    std::size_t shown = 0;
    for (const auto& c : t.arrangement) {
      // Lists four clips at most; with seven, the line ends in "; 3 more".
      if (++shown > 4) break;
      // The place is a bar number counted from 1, so beat 6 in 4/4 prints as "@2.5". A pitch of
      // zero is left out, and others carry their sign, as in "+3 st".
      list += fmt::format("{}{} @{:g} ({:g} beats{})", list.empty() ? "" : "; ",
                          c.audio ? c.name : "MIDI", c.start_time / bpb + 1.0, c.length,
                          c.pitch ? fmt::format(", {:+d} st", c.pitch) : "");
    }
    if (t.arrangement.size() > 4) list += fmt::format("; {} more", t.arrangement.size() - 4);
    out += fmt::format("     {}: {}\n", t.name, list);
  }
  return out;
}

}  // namespace orvane::sim
