// The remote script's commands, carried out against the simulated set.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "arrangement.h"
#include "devices.h"
#include "display.h"
#include "live_sim.h"
#include "wav.h"

namespace orvane::sim {

namespace {

// Slack at both ends of a parameter's range in set_param_value, so a value that rounding pushed a
// hair past a limit is clamped instead of refused.
constexpr double EPS = 1e-9;

// The reference points into the command itself, so it must not outlive `c`. The contains check has
// to come first, because operator[] on a const Json needs the key to exist.
const Json& arg(const Json& c, const char* key) {
  if (!c.contains(key)) throw CommandError(fmt::format("missing argument \"{}\"", key));
  return c[key];
}

// Takes integers and floats without a fraction: 3 and 3.0 both give 3, while 3.5, texts and
// booleans throw. `key` serves only the error text.
long whole(const Json& v, const char* key) {
  if (v.is_number_integer()) return v.get<long>();
  // Infinity equals its own floor, so the finite test has to rule it out. Below 1e15 a double
  // still holds each whole number exactly, so the floor comparison is meaningful.
  if (v.is_number_float() && std::isfinite(v.get<double>()) &&
      v.get<double>() == std::floor(v.get<double>()) && std::abs(v.get<double>()) < 1e15)
    return static_cast<long>(v.get<double>());
  throw CommandError(fmt::format("\"{}\" must be a whole number", key));
}

long int_arg(const Json& c, const char* key) { return whole(arg(c, key), key); }

double num_arg(const Json& c, const char* key) {
  const Json& v = arg(c, key);
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw CommandError(fmt::format("\"{}\" must be a number", key));
  return v.get<double>();
}

std::string str_arg(const Json& c, const char* key) {
  const Json& v = arg(c, key);
  if (!v.is_string()) throw CommandError(fmt::format("\"{}\" must be a text", key));
  return v.get<std::string>();
}

// An empty list passes and comes back empty; a caller that needs an entry must check for that
// itself, as insert_preset does.
std::vector<std::string> str_list_arg(const Json& c, const char* key) {
  const Json& v = arg(c, key);
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& e : v) {
      if (!e.is_string()) break;
      out.push_back(e.get<std::string>());
    }
    // The loop stops at the first entry that is not a text, so a shorter result means a bad entry:
    // ["a", 1, "b"] leaves one text against three entries and falls through to the throw.
    if (out.size() == v.size()) return out;
  }
  throw CommandError(fmt::format("\"{}\" must be a list of texts", key));
}

// Checks only that the entries are whole numbers. Whether a track exists at each index is left to
// track_at in the handlers.
std::vector<long> index_list_arg(const Json& c, const char* key) {
  const Json& v = arg(c, key);
  if (!v.is_array()) throw CommandError(fmt::format("\"{}\" must be a list", key));
  std::vector<long> out;
  for (const auto& e : v) out.push_back(whole(e, key));
  return out;
}

// Negative indexes are refused, not counted from the end, and the master is not reachable here
// because it lives outside `tracks`. The reference points into the vector, so it must not be kept
// across a create_track, which may move the tracks.
Track& track_at(Song& s, long i) {
  if (i < 0 || i >= long(s.tracks.size()))
    throw CommandError(fmt::format("track index {} out of range ({} tracks)", i, s.tracks.size()));
  return s.tracks[i];
}

// Returns the optional itself so that handlers can fill or reset it. An empty slot is a valid
// result, and a handler that needs a clip has to test for it.
std::optional<Clip>& slot_at(Track& t, long i) {
  if (i < 0 || i >= long(t.slots.size()))
    throw CommandError(fmt::format("clip slot index {} out of range", i));
  return t.slots[i];
}

Device& device_at(Track& t, long i) {
  if (i < 0 || i >= long(t.devices.size()))
    throw CommandError(fmt::format("device index {} out of range on track \"{}\"", i, t.name));
  return t.devices[i];
}

// Length of a bar in quarter-note beats: 4/4 gives 4, 6/8 gives 3 and 7/8 gives 3.5. The 4.0 keeps
// the division from dropping the fraction.
double bar_beats(const Song& s) { return s.signature_num * 4.0 / s.signature_den; }

// Bar 1 is beat 0, and fractions are allowed: in 4/4, bar 3 is beat 8 and bar 2.5 is beat 6. The
// current signature is applied to the whole song.
double bar_to_beats(const Song& s, double bar) {
  if (bar < 1.0) throw CommandError("bars count from 1");
  return (bar - 1.0) * bar_beats(s);
}

// The name wins when a command carries both keys, and the first parameter with exactly that name
// is taken. By index, 0 is "Device On" for the devices the browser builds.
Param& param_of(Device& d, const Json& c) {
  if (c.contains("parameter_name")) {
    const std::string name = str_arg(c, "parameter_name");
    for (auto& p : d.parameters)
      if (p.name == name) return p;
    throw CommandError(fmt::format("device \"{}\" has no parameter \"{}\"", d.name, name));
  }
  const long i = int_arg(c, "parameter_index");
  if (i < 0 || i >= long(d.parameters.size()))
    throw CommandError(fmt::format("parameter index {} out of range on \"{}\"", i, d.name));
  return d.parameters[i];
}

Json ok() { return Json{{"status", "ok"}}; }

Json track_summary(const Track& t, long index) {
  return Json{{"index", index}, {"name", t.name}, {"type", t.type}, {"color", t.color}};
}

// start_bar undoes bar_to_beats, so a clip at beat 8 in 4/4 reports bar 3. The file path and pitch
// appear for audio clips only, so readers must look at is_audio_clip first.
Json clip_json(const Song& s, const Clip& c) {
  Json j = {{"name", c.name},
            {"start_time", c.start_time},
            {"start_bar", c.start_time / bar_beats(s) + 1.0},
            {"length", c.length},
            {"is_audio_clip", c.audio}};
  if (c.audio) {
    j["file_path"] = c.file_path;
    j["pitch"] = c.pitch;
  }
  return j;
}

using Handler = Json (*)(Song&, const Json&);

// The table is built once, on the first call. Its lambdas capture nothing, which lets them convert
// to the plain Handler pointer, so a handler gets what it works on through the song and the
// command. A new command needs just an entry here, since run_command looks it up by name.
const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"get_session_info",
       [](Song& s, const Json&) {
         return Json{{"status", "ok"},
                     {"tempo", s.tempo},
                     {"signature_num", s.signature_num},
                     {"signature_den", s.signature_den},
                     {"track_count", s.tracks.size()},
                     {"is_playing", s.playing},
                     {"loop", s.loop}};
       }},
      {"get_tracks",
       [](Song& s, const Json&) {
         Json list = Json::array();
         for (std::size_t i = 0; i < s.tracks.size(); ++i)
           list.push_back(track_summary(s.tracks[i], long(i)));
         return Json{{"status", "ok"}, {"tracks", list}};
       }},
      {"get_track_info",
       [](Song& s, const Json& c) {
         const long i = int_arg(c, "track_index");
         const Track& t = track_at(s, i);
         Json info = track_summary(t, i);
         info["volume"] = t.mixer.volume.value;
         info["panning"] = t.mixer.panning.value;
         info["device_count"] = t.devices.size();
         info["arrangement_clip_count"] = t.arrangement.size();
         return Json{{"status", "ok"}, {"track", info}};
       }},
      {"get_track_devices",
       [](Song& s, const Json& c) {
         Json list = Json::array();
         const Track& t = track_at(s, int_arg(c, "track_index"));
         for (std::size_t i = 0; i < t.devices.size(); ++i)
           list.push_back(Json{{"index", i},
                               {"name", t.devices[i].name},
                               {"class_name", t.devices[i].class_name},
                               {"type", t.devices[i].type}});
         return Json{{"status", "ok"}, {"devices", list}};
       }},
      {"get_arrangement_clips",
       [](Song& s, const Json& c) {
         Json list = Json::array();
         // Clips come in the order the tracks are asked for, and an index listed twice gives its
         // clips twice. A bad index throws, and the clips gathered so far are dropped with it.
         for (long i : index_list_arg(c, "track_indexes")) {
           const Track& t = track_at(s, i);
           for (const auto& clip : t.arrangement) {
             Json j = {{"track_index", i}};
             j.update(clip_json(s, clip));
             list.push_back(j);
           }
         }
         return Json{{"status", "ok"}, {"clips", list}};
       }},
      {"set_tempo",
       [](Song& s, const Json& c) {
         const double bpm = num_arg(c, "bpm");
         if (bpm < 20 || bpm > 999) throw CommandError("tempo must lie between 20 and 999 BPM");
         // Only the number changes. Audio clips already placed keep the length in beats that
         // create_audio_clip worked out from the earlier tempo.
         s.tempo = bpm;
         return ok();
       }},
      {"create_track",
       [](Song& s, const Json& c) {
         const std::string type = str_arg(c, "type");
         if (type != "audio" && type != "midi")
           throw CommandError("track type must be \"audio\" or \"midi\"");
         // The new track goes to the end, so the indexes of existing tracks stay valid and the new
         // one is size - 1.
         s.tracks.push_back(make_track(str_arg(c, "name"), type));
         return Json{{"status", "ok"}, {"index", s.tracks.size() - 1}};
       }},
      {"set_track_color",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "track_index"));
         const long color = int_arg(c, "color");
         // The range is checked while the value is still a long, so the cast to int below cannot
         // cut anything off. JSON has no hex numbers, so 0xFF8000 arrives as 16744448.
         if (color < 0 || color > 0xFFFFFF) throw CommandError("color must be 0xRRGGBB");
         t.color = int(color);
         return ok();
       }},
      {"load_browser_item",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "target_track_index"));
         const auto path = str_list_arg(c, "path");
         const std::string file = str_arg(c, "filename");
         auto device = browser_item(path, file);
         if (!device) throw CommandError(fmt::format("browser item not found: {}", file));
         // Only instruments and drum racks are tied to the track type; effects load on either
         // kind. The check comes before the push, so a refused load leaves the track as it was.
         if (is_instrument(*device) && t.type != "midi")
           throw CommandError(fmt::format("{} needs a MIDI track", device->name));
         t.devices.push_back(std::move(*device));
         // The name is read from the track because the local device has been moved from by now.
         return Json{{"status", "ok"},
                     {"device_index", t.devices.size() - 1},
                     {"name", t.devices.back().name}};
       }},
      {"set_device_parameter",
       [](Song& s, const Json& c) {
         // Only devices directly on the track can be reached this way; those inside a rack's
         // chains are not looked at.
         Device& d = device_at(track_at(s, int_arg(c, "track_index")), int_arg(c, "device_index"));
         Param& p = param_of(d, c);
         // Throws before it writes, so a refused value leaves the parameter alone. The reply then
         // reports the stored value, which may have been clamped.
         set_param_value(p, arg(c, "value"));
         return Json{{"status", "ok"},
                     {"parameter", p.name},
                     {"value", p.value},
                     {"display", display_text(p, p.value)}};
       }},
      {"insert_preset",
       [](Song& s, const Json& c) {
         // One list holds both the folders and the file: ["sounds", "Bass", "808 Drifter.adg"]
         // becomes the folder path sounds, Bass and the file 808 Drifter.adg.
         auto path = str_list_arg(c, "preset_path");
         // back() and pop_back() below are undefined on an empty vector.
         if (path.empty()) throw CommandError("preset_path is empty");
         const std::string file = path.back();
         path.pop_back();
         const std::string name = str_arg(c, "track_name");
         // "master" means the master even if a track bears that name. Otherwise the first track of
         // that name wins, because the loop stops assigning once a target is set.
         Track* target = name == "master" ? &s.master : nullptr;
         for (auto& t : s.tracks)
           if (!target && t.name == name) target = &t;
         if (!target) throw CommandError(fmt::format("no track named \"{}\"", name));
         auto device = browser_item(path, file);
         if (!device) throw CommandError(fmt::format("preset not found: {}", file));
         if (is_instrument(*device) && target->type != "midi")
           throw CommandError(fmt::format("{} needs a MIDI track", device->name));
         target->devices.push_back(std::move(*device));
         return Json{{"status", "ok"}, {"device_index", target->devices.size() - 1}};
       }},
      {"create_clip",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "track_index"));
         auto& slot = slot_at(t, int_arg(c, "slot_index"));
         const double length = num_arg(c, "length");
         if (t.type != "midi") throw CommandError("MIDI clips need a MIDI track");
         // A filled slot is not overwritten; delete_clip has to empty it first.
         if (slot) throw CommandError("the clip slot already holds a clip");
         if (length <= 0) throw CommandError("clip length must be positive");
         slot = Clip{};
         slot->length = length;
         return ok();
       }},
      {"add_notes_to_clip",
       [](Song& s, const Json& c) {
         auto& slot = slot_at(track_at(s, int_arg(c, "track_index")), int_arg(c, "slot_index"));
         if (!slot) throw CommandError("the clip slot is empty");
         const Json& notes = arg(c, "notes");
         if (!notes.is_array()) throw CommandError("\"notes\" must be a list");
         // Notes are gathered apart and appended only after the last one has passed, so one bad
         // note leaves the clip unchanged.
         std::vector<Note> added;
         for (const auto& n : notes) {
           if (!n.is_object()) throw CommandError("a note must be an object");
           // Pitch must be whole, but velocity is rounded before the range check: 127.4 becomes
           // 127 and passes, 127.5 becomes 128 and is refused.
           Note note{int(int_arg(n, "pitch")), num_arg(n, "start_time"), num_arg(n, "duration"),
                     int(std::lround(num_arg(n, "velocity")))};
           if (note.pitch < 0 || note.pitch > 127 || note.start_time < 0 || note.duration <= 0 ||
               note.velocity < 0 || note.velocity > 127)
             throw CommandError("note out of range");
           added.push_back(note);
         }
         slot->notes.insert(slot->notes.end(), added.begin(), added.end());
         return Json{{"status", "ok"}, {"note_count", slot->notes.size()}};
       }},
      {"duplicate_clip_to_arrangement",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "track_index"));
         auto& slot = slot_at(t, int_arg(c, "slot_index"));
         if (!slot) throw CommandError("the clip slot is empty");
         // Works on a copy, so the slot keeps its clip and the same clip can be placed at several
         // bars.
         Clip copy = *slot;
         copy.start_time = bar_to_beats(s, num_arg(c, "destination_bar"));
         place_clip(t, copy);
         return ok();
       }},
      {"delete_clip",
       [](Song& s, const Json& c) {
         auto& slot = slot_at(track_at(s, int_arg(c, "track_index")), int_arg(c, "slot_index"));
         if (!slot) throw CommandError("the clip slot is empty");
         // Empties the session slot only; copies already placed on the arrangement stay.
         slot.reset();
         return ok();
       }},
      {"create_audio_clip",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "track_index"));
         const std::string file = str_arg(c, "file_path");
         const double start = bar_to_beats(s, num_arg(c, "bar"));
         if (t.type != "audio") throw CommandError("audio clips need an audio track");
         const std::filesystem::path path(file);
         if (!path.is_absolute()) throw CommandError("file_path must be absolute");
         const auto seconds = wav_seconds(path);
         Clip clip;
         clip.audio = true;
         clip.name = path.stem().string();
         clip.start_time = start;
         clip.file_path = file;
         // Turns seconds into beats at the current tempo: 4 s at 120 BPM gives 8 beats. When no
         // positive duration comes back, the clip is made one bar long, so its length is never
         // zero.
         clip.length = seconds && *seconds > 0 ? *seconds * s.tempo / 60.0 : bar_beats(s);
         place_clip(t, clip);
         return Json{{"status", "ok"}, {"length", clip.length}};
       }},
      {"set_clip_pitch",
       [](Song& s, const Json& c) {
         Track& t = track_at(s, int_arg(c, "track_index"));
         const double beats = num_arg(c, "beats");
         const long semitones = int_arg(c, "semitones");
         if (semitones < -48 || semitones > 48) throw CommandError("semitones out of range");
         for (auto& clip : t.arrangement) {
           // Starts are worked out from bars in floating point, so an exact comparison could miss
           // a clip whose beat the caller sends back slightly rounded.
           if (std::abs(clip.start_time - beats) > 1e-6) continue;
           // A MIDI clip at that beat ends the search with an error; it is not skipped in favour
           // of a later match.
           if (!clip.audio) throw CommandError("only audio clips can be transposed");
           clip.pitch = int(semitones);
           return ok();
         }
         throw CommandError(fmt::format("no clip starts at beat {}", beats));
       }},
      {"clear_arrangement",
       [](Song& s, const Json& c) {
         const double from = bar_to_beats(s, num_arg(c, "from_bar"));
         const auto indexes = index_list_arg(c, "track_indexes");
         for (long i : indexes) track_at(s, i);  // all or nothing
         // The loop above has checked each index, so plain indexing is enough here. From bar 1 the
         // cut falls at beat 0, and an empty index list clears nothing.
         for (long i : indexes) clear_from(s.tracks[i], from);
         return ok();
       }},
      {"lom_get",
       [](Song& s, const Json& c) {
         return Json{{"status", "ok"}, {"value", lom_get(s, str_arg(c, "path"))}};
       }},
      {"lom_set",
       [](Song& s, const Json& c) {
         lom_set(s, str_arg(c, "path"), arg(c, "value"));
         return ok();
       }},
      {"lom_call",
       [](Song& s, const Json& c) {
         static const Json no_args = Json::array();
         // Both branches are const Json lvalues, so the reference binds without a copy; no_args is
         // static to outlive the statement.
         const Json& args = c.contains("args") ? c["args"] : no_args;
         return Json{{"status", "ok"}, {"result", lom_call(s, str_arg(c, "path"), args)}};
       }},
      {"show_view",
       [](Song& s, const Json& c) {
         const std::string which = str_arg(c, "which");
         if (which != "arrangement" && which != "session")
           throw CommandError("view must be \"arrangement\" or \"session\"");
         s.view = which;
         return ok();
       }},
      {"set_loop",
       [](Song& s, const Json& c) {
         const Json& v = arg(c, "looping");
         if (!v.is_boolean() && !v.is_number())
           throw CommandError("\"looping\" must be true or false");
         // Numbers count as flags too: 0 switches the loop off, any other number switches it on.
         s.loop = v.is_boolean() ? v.get<bool>() : v.get<double>() != 0;
         return ok();
       }},
      {"play",
       [](Song& s, const Json&) {
         s.playing = true;
         return ok();
       }},
      {"stop",
       [](Song& s, const Json&) {
         s.playing = false;
         return ok();
       }},
  };
  return table;
}

}  // namespace

// Takes the raw value in the parameter's own range, not the displayed figure. Booleans become 1 or
// 0, which suits toggles. Fractions are kept even for a choice, where display_text rounds to the
// nearest entry.
void set_param_value(Param& p, const Json& value) {
  double v;
  if (value.is_number())
    v = value.get<double>();
  else if (value.is_boolean())
    v = value.get<bool>() ? 1.0 : 0.0;
  else
    throw CommandError("a parameter value must be a number");
  // NaN would slip through both comparisons, so it needs the separate finite test.
  if (!std::isfinite(v) || v < p.min - EPS || v > p.max + EPS)
    throw CommandError(fmt::format("{} must lie between {} and {}", p.name, p.min, p.max));
  // With a maximum of 1, a value of 1.0000000005 is within EPS and is stored as exactly 1, while
  // 1.01 has already thrown. The stored value therefore stays inside the range.
  p.value = std::clamp(v, p.min, p.max);
}

// A CommandError from the lookup or from a handler passes straight to the caller; only a command
// that succeeds returns a Json reply.
Json run_command(Song& song, const std::string& action, const Json& command) {
  const auto& table = handlers();
  const auto it = table.find(action);
  if (it == table.end()) throw CommandError("unknown action: " + action);
  return it->second(song, command);
}

}  // namespace orvane::sim
