#include "builders/build_hiphop_beat.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "live/replies.h"

namespace orvane::builders::hiphop_beat {
namespace {

using namespace std::chrono_literals;

struct Note {
  int pitch;
  double start;
  double duration;
  int velocity;
};

// One drum voice: the beats it plays within a bar, in the bars first_bar..last_bar.
struct DrumRow {
  int pitch;
  std::vector<double> beats;
  double duration;
  int velocity;
  int first_bar;
  int last_bar;
};

const std::vector<DrumRow> DRUM_ROWS = {
    {36, {0.0}, 0.5, 112, 1, 4},
    {36, {2.5}, 0.5, 100, 1, 4},
    {38, {1.0, 3.0}, 0.5, 108, 1, 4},
    {39, {1.0, 3.0}, 0.25, 120, 1, 4},
    {42, {0.0, 1.0, 2.0, 3.0}, 0.25, 80, 1, 4},
    {42, {0.5, 1.5, 2.5, 3.5}, 0.25, 64, 1, 4},
    {44, {1.75}, 0.25, 100, 1, 2},
    {45, {2.0}, 0.25, 100, 1, 2},
    {44, {1.5}, 0.25, 100, 3, 4},
    {45, {1.75}, 0.25, 100, 3, 4},
};

const std::vector<Note> BASS_LINE = {
    {33, 0.0, 1.25, 110},  {33, 2.5, 1.5, 120},  {29, 4.0, 1.5, 110},   {29, 6.5, 0.5, 120},
    {29, 7.5, 0.5, 120},   {36, 8.0, 1.75, 110}, {36, 10.5, 0.25, 120}, {36, 11.25, 0.25, 120},
    {39, 11.5, 0.25, 120}, {38, 12.0, 2.0, 110}, {39, 14.5, 0.25, 120}, {39, 15.25, 0.25, 120},
    {39, 15.5, 0.25, 120},
};

Json to_json(const std::vector<Note>& notes) {
  Json list = Json::array();
  for (const Note& n : notes) {
    list.push_back(Json{{"pitch", n.pitch},
                        {"start_time", n.start},
                        {"duration", n.duration},
                        {"velocity", n.velocity}});
  }
  return list;
}

struct MidiPart {
  const char* name;
  std::vector<std::string> browser_path;
  const char* preset;
  int color;
  Json (*notes)();
};

const MidiPart DRUMS{"Drums", {"drums"}, "808 Core Kit.adg", 0xFF3355, drum_notes};
const MidiPart BASS{"Bass", {"sounds", "Bass"}, "808 Drifter.adg", 0x6644FF, bass_notes};

struct AudioPart {
  const char* name;
  int color;
  const char* file;
};
const AudioPart CHOIR_TRACK{"Choir", 0x33B5FF, "Choir_Dm.wav"};
const AudioPart TOP_LOOP_TRACK{"Top Loop", 0xFF8A00, "TopLoop.wav"};

std::string sample_path(const char* file) {
  return path_utf8(resource_dir() / "sounds" / "hiphop" / file);
}

// A part's clip is written in a slot, copied to bar 1 of the arrangement, and the slot emptied.
void add_midi_part(Json& commands, const MidiPart& part, int track) {
  commands.push_back(Json{{"action", "create_track"}, {"name", part.name}, {"type", "midi"}});
  commands.push_back(
      Json{{"action", "set_track_color"}, {"track_index", track}, {"color", part.color}});
  commands.push_back(Json{{"action", "load_browser_item"},
                          {"target_track_index", track},
                          {"path", part.browser_path},
                          {"filename", part.preset}});
  commands.push_back(Json{{"action", "create_clip"},
                          {"track_index", track},
                          {"slot_index", SLOT},
                          {"length", BARS * 4}});
  commands.push_back(Json{{"action", "add_notes_to_clip"},
                          {"track_index", track},
                          {"slot_index", SLOT},
                          {"notes", part.notes()}});
  commands.push_back(Json{{"action", "duplicate_clip_to_arrangement"},
                          {"track_index", track},
                          {"slot_index", SLOT},
                          {"destination_bar", 1}});
  commands.push_back(Json{{"action", "delete_clip"}, {"track_index", track}, {"slot_index", SLOT}});
}

void add_audio_track(live::Bridge& bridge, const AudioPart& part, int track) {
  bridge.send("create_track", Json{{"name", part.name}, {"type", "audio"}});
  bridge.send("set_track_color", Json{{"track_index", track}, {"color", part.color}});
}

void place_sample(live::Bridge& bridge, const AudioPart& part, int track) {
  bridge.send("create_audio_clip",
              Json{{"track_index", track}, {"file_path", sample_path(part.file)}, {"bar", 1}});
}

// The choir arrives in its own key and is then moved into the song's, slowly enough that the
// change shows in Live before each next line.
void choir_step(live::Bridge& bridge, Sink& out, int track) {
  add_audio_track(bridge, CHOIR_TRACK, track);
  std::this_thread::sleep_for(400ms);
  place_sample(bridge, CHOIR_TRACK, track);
  say(out, "מכניס את ה-Choir...", "Dropping the Choir in...");
  std::this_thread::sleep_for(900ms);
  say(out,
      fmt::format("רגע - הסולם המקורי של ה-Choir הוא {}, והבס שכתבתי ב-{}.", CHOIR_FROM, CHOIR_TO),
      fmt::format("Hold on - the Choir is originally in {}, but the bass I wrote is in {}.",
                  CHOIR_FROM, CHOIR_TO));
  std::this_thread::sleep_for(1100ms);
  say(out, "מוריד אותו ב-5 חצאי טון שישב לנו בסולם...",
      "Dropping it 5 semitones so it sits in key...");
  bridge.send("set_clip_pitch",
              Json{{"track_index", track}, {"beats", 0.0}, {"semitones", CHOIR_SHIFT}});
  std::this_thread::sleep_for(600ms);
  say(out, fmt::format("הנה - ה-Choir עכשיו ב-{}, בול בסולם. ✅", CHOIR_TO),
      fmt::format("There - the Choir is now in {}, right in key. ✅", CHOIR_TO));
}

}  // namespace

Json drum_notes() {
  std::vector<Note> notes;
  for (int bar = 1; bar <= BARS; ++bar) {
    for (const DrumRow& row : DRUM_ROWS) {
      if (bar < row.first_bar || bar > row.last_bar) continue;
      for (double beat : row.beats) {
        notes.push_back({row.pitch, 4.0 * (bar - 1) + beat, row.duration, row.velocity});
      }
    }
  }
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    return a.start != b.start ? a.start < b.start : a.pitch < b.pitch;
  });
  return to_json(notes);
}

Json bass_notes() { return to_json(BASS_LINE); }

void build(Sink& out) {
  live::Bridge bridge(BUILD_LIMIT);
  bridge.open();
  const int base = live::number_or(bridge.send("get_session_info"), "track_count", 0);

  Json commands = Json::array({Json{{"action", "set_tempo"}, {"bpm", BPM}}});
  int track = base;
  for (const MidiPart* part : {&DRUMS, &BASS}) {
    add_midi_part(commands, *part, track++);
    line(out, fmt::format("  + {:<6} ({})", part->name, part->preset));
  }
  bridge.batch(commands);
  bridge.send("lom_set",
              Json{{"path", fmt::format("song.tracks[{}].devices[0].chains[0].devices[0]."
                                        "parameters[3].value",
                                        base)},
                   {"value", KICK_DRIVE}});
  line(out, fmt::format("Drums + Bass laid down — A minor, {} BPM, {} bars.", BPM, BARS));

  choir_step(bridge, out, base + 2);

  add_audio_track(bridge, TOP_LOOP_TRACK, base + 3);
  place_sample(bridge, TOP_LOOP_TRACK, base + 3);
  line(out, "  + Top Loop");

  bridge.send("show_view", Json{{"which", "arrangement"}});
  bridge.send("set_loop", Json{{"looping", true}});
  bridge.close();

  line(out, "");
  line(out, fmt::format("Hip Hop beat built — {}, {} BPM, {}-bar loop (Arrangement).", CHOIR_TO,
                        BPM, BARS));
  line(out, "");
  const std::string l = lang();
  line(out, closer(l.empty() ? "en" : l));
}

}  // namespace orvane::builders::hiphop_beat
