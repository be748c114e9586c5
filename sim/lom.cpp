// Live's object model by path: "song.tracks[2].mixer_device.volume.value" and the like.
#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <variant>

#include "display.h"
#include "live_sim.h"

namespace orvane::sim {

namespace {

// One dotted part of a path. "tracks[2]" gives the name "tracks" and index 2, while "tempo" leaves
// the index unset, which step and resolve treat differently from index 0.
struct Segment {
  std::string name;
  std::optional<long> index;
};

// Splits "song.tracks[2].name" into three segments. It refuses a path that has fewer than two or
// does not start with a bare "song", so resolve can rely on a root and a last name being there.
std::vector<Segment> parse_path(const std::string& path) {
  std::vector<Segment> out;
  std::size_t i = 0;
  const auto bad = [&] { return CommandError(fmt::format("bad object path \"{}\"", path)); };
  // The bound is inclusive so that a trailing dot gets one more pass: for "song." that pass finds
  // an empty name and throws, where a strict bound would end the loop quietly.
  while (i <= path.size()) {
    Segment seg;
    // The cast matters because std::isalnum is undefined for negative char values, which bytes
    // above 127 can be.
    while (i < path.size() && (std::isalnum(static_cast<unsigned char>(path[i])) || path[i] == '_'))
      seg.name.push_back(path[i++]);
    if (seg.name.empty()) throw bad();
    if (i < path.size() && path[i] == '[') {
      const std::size_t close = path.find(']', i);
      // A missing "]" yields no digits and so meets the same refusal as "[]". Nine digits at most
      // keep std::stol in range even where long has 32 bits, and with no sign allowed an index is
      // never negative.
      const std::string digits =
          close == std::string::npos ? "" : path.substr(i + 1, close - i - 1);
      if (digits.empty() || digits.size() > 9 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        throw bad();
      seg.index = std::stol(digits);
      i = close + 1;
    }
    out.push_back(std::move(seg));
    if (i == path.size()) break;
    // After a name or "]" just the end or a dot may follow, so "tracks[1]x" is refused.
    if (path[i] != '.') throw bad();
    ++i;
  }
  if (out.size() < 2 || out[0].name != "song" || out[0].index) throw bad();
  return out;
}

// A clip slot is held as its track and position because the slot may be empty, and then there is
// no clip to point to. The index has been checked against the track's slots by the time step
// builds one.
struct SlotRef {
  Track* track;
  long index;
};
using Node = std::variant<Song*, Track*, Mixer*, Param*, Device*, Chain*, Clip*, SlotRef>;

// Picks the indexed element of a list or throws. Testing the upper bound is enough, since
// parse_path lets no negative index through. The result refers into the vector, so it must not be
// kept across a change of the list's size.
template <typename T>
T& element(std::vector<T>& list, const Segment& seg, const std::string& path) {
  if (!seg.index)
    throw CommandError(fmt::format("{} is a list in \"{}\"; name one element", seg.name, path));
  if (*seg.index >= long(list.size()))
    throw CommandError(
        fmt::format("{}[{}] does not exist ({} there)", seg.name, *seg.index, list.size()));
  return list[*seg.index];
}

// Goes one level down the object tree. An index on a single object, as in "mixer_device[0]",
// matches no branch and ends at none(), as does a step below a parameter or a clip, which have no
// children here.
Node step(const Node& node, const Segment& seg, const std::string& path) {
  // It always throws; the Node return type just lets step end with a return statement.
  const auto none = [&]() -> Node {
    throw CommandError(fmt::format("no object \"{}\" in \"{}\"", seg.name, path));
  };
  if (auto song = std::get_if<Song*>(&node)) {
    if (seg.name == "tracks") return &element((*song)->tracks, seg, path);
    if (seg.name == "master_track" && !seg.index) return &(*song)->master;
  } else if (auto track = std::get_if<Track*>(&node)) {
    if (seg.name == "mixer_device" && !seg.index) return &(*track)->mixer;
    if (seg.name == "devices") return &element((*track)->devices, seg, path);
    if (seg.name == "arrangement_clips") return &element((*track)->arrangement, seg, path);
    if (seg.name == "clip_slots") {
      // Called for its checks alone. It throws when the index is absent or too large, which is
      // what makes reading *seg.index on the next line valid.
      element((*track)->slots, seg, path);
      return SlotRef{*track, *seg.index};
    }
  } else if (auto mixer = std::get_if<Mixer*>(&node)) {
    if (seg.name == "volume" && !seg.index) return &(*mixer)->volume;
    if (seg.name == "panning" && !seg.index) return &(*mixer)->panning;
  } else if (auto device = std::get_if<Device*>(&node)) {
    if (seg.name == "parameters") return &element((*device)->parameters, seg, path);
    if (seg.name == "chains") return &element((*device)->chains, seg, path);
  } else if (auto chain = std::get_if<Chain*>(&node)) {
    if (seg.name == "devices") return &element((*chain)->devices, seg, path);
  } else if (auto slot = std::get_if<SlotRef>(&node)) {
    if (seg.name == "clip" && !seg.index) {
      auto& c = slot->track->slots[slot->index];
      // An empty slot gets its own message, since the path is well formed and just the clip is
      // absent.
      if (!c) throw CommandError("the clip slot is empty");
      return &*c;
    }
  }
  return none();
}

// The object the path names before its last segment, and that last name.
std::pair<Node, std::string> resolve(Song& song, const std::string& path) {
  const auto segs = parse_path(path);
  // A last segment with an index, as in "song.tracks[0]", is an object rather than a property.
  if (segs.back().index) throw CommandError(fmt::format("\"{}\" names no property", path));
  Node node = &song;
  // Starts at 1 because parse_path has already matched "song", and stops before the property name.
  // For "song.tempo" it makes no step and the node stays the song.
  for (std::size_t i = 1; i + 1 < segs.size(); ++i) node = step(node, segs[i], path);
  return {node, segs.back().name};
}

// Returns the error instead of throwing it, so the throw stands visibly at the end of lom_get.
CommandError no_property(const std::string& name, const std::string& path) {
  return CommandError(fmt::format("no property \"{}\" in \"{}\"", name, path));
}

}  // namespace

// Resolves the owner of the property, then matches the name within the branch for that type. A
// name that no branch knows falls through to the final throw; so does a path ending at an object,
// such as "song.tracks[0].mixer_device.volume".
Json lom_get(Song& song, const std::string& path) {
  auto [node, name] = resolve(song, path);
  if (auto s = std::get_if<Song*>(&node)) {
    if (name == "tempo") return (*s)->tempo;
    if (name == "signature_numerator") return (*s)->signature_num;
    if (name == "signature_denominator") return (*s)->signature_den;
    if (name == "is_playing") return (*s)->playing;
    if (name == "loop") return (*s)->loop;
  } else if (auto t = std::get_if<Track*>(&node)) {
    if (name == "name") return (*t)->name;
    if (name == "color") return (*t)->color;
    if (name == "has_audio_input") return (*t)->type == "audio";
    if (name == "has_midi_input") return (*t)->type == "midi";
  } else if (auto p = std::get_if<Param*>(&node)) {
    if (name == "value") return (*p)->value;
    if (name == "min") return (*p)->min;
    if (name == "max") return (*p)->max;
    if (name == "name") return (*p)->name;
    if (name == "is_quantized")
      return (*p)->display == Display::Toggle || (*p)->display == Display::Choice;
  } else if (auto d = std::get_if<Device*>(&node)) {
    if (name == "name") return (*d)->name;
    if (name == "class_name") return (*d)->class_name;
  } else if (auto ch = std::get_if<Chain*>(&node)) {
    if (name == "name") return (*ch)->name;
  } else if (auto c = std::get_if<Clip*>(&node)) {
    if (name == "name") return (*c)->name;
    if (name == "file_path") {
      if (!(*c)->audio) throw CommandError("a MIDI clip has no file_path");
      return (*c)->file_path;
    }
    if (name == "start_time") return (*c)->start_time;
    // Derived on each read and not stored: start 8 and length 4 give 12.
    if (name == "end_time") return (*c)->start_time + (*c)->length;
    if (name == "length") return (*c)->length;
    if (name == "pitch_coarse") return (*c)->pitch;
    if (name == "is_audio_clip") return (*c)->audio;
    if (name == "is_midi_clip") return !(*c)->audio;
  } else if (auto slot = std::get_if<SlotRef>(&node)) {
    // Answers for an empty slot too, because the node is the slot itself; going on to "clip" would
    // throw there.
    if (name == "has_clip") return slot->track->slots[slot->index].has_value();
  }
  throw no_property(name, path);
}

// Each writable property needs the right object, name and, except for a parameter, JSON type in
// one condition. A mismatch in one of them reaches the last throw, which names the type of the
// value. A parameter's value goes to set_param_value unexamined.
void lom_set(Song& song, const std::string& path, const Json& value) {
  auto [node, name] = resolve(song, path);
  if (auto p = std::get_if<Param*>(&node); p && name == "value") return set_param_value(**p, value);
  if (auto t = std::get_if<Track*>(&node); t && name == "name" && value.is_string()) {
    (*t)->name = value.get<std::string>();
    return;
  }
  if (auto s = std::get_if<Song*>(&node); s && name == "tempo" && value.is_number()) {
    const double bpm = value.get<double>();
    // The range is tested in negated form so that a NaN, which fails both comparisons, is refused
    // as well.
    if (!(bpm >= 20 && bpm <= 999)) throw CommandError("tempo must lie between 20 and 999 BPM");
    (*s)->tempo = bpm;
    return;
  }
  // Pitch can be set on audio clips alone and takes an integer: 2.5, or a MIDI clip, ends at the
  // throw below.
  if (auto c = std::get_if<Clip*>(&node);
      c && name == "pitch_coarse" && (*c)->audio && value.is_number_integer()) {
    (*c)->pitch = value.get<int>();
    return;
  }
  throw CommandError(fmt::format("cannot set \"{}\" to a {}", path, value.type_name()));
}

// The path is resolved first and the shape of the arguments checked next, so a non-list is
// reported even when the method name is unknown.
Json lom_call(Song& song, const std::string& path, const Json& args) {
  auto [node, name] = resolve(song, path);
  if (!args.is_array()) throw CommandError("\"args\" must be a list");
  if (auto p = std::get_if<Param*>(&node); p && name == "str_for_value") {
    if (args.size() != 1 || !args[0].is_number())
      throw CommandError("str_for_value takes one number");
    const double v = args[0].get<double>();
    // Negated like the tempo check, so NaN does not reach display_text.
    if (!(v >= (*p)->min && v <= (*p)->max))
      throw CommandError(
          fmt::format("{} must lie between {} and {}", (*p)->name, (*p)->min, (*p)->max));
    return display_text(**p, v);
  }
  if (auto s = std::get_if<Song*>(&node)) {
    // Both methods set the flag that lom_get reads as "is_playing". They ignore their arguments
    // and return JSON null.
    if (name == "start_playing" || name == "stop_playing") {
      (*s)->playing = name == "start_playing";
      return nullptr;
    }
  }
  throw CommandError(fmt::format("no method \"{}\" in \"{}\"", name, path));
}

}  // namespace orvane::sim
