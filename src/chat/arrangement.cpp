/*
 * Turns a JSON plan of sections, instrument placements and effects into commands that fill Live's
 * arrangement. build_arrangement takes its turn, connects and calls lay_out, which parses the
 * plan, checks its bounds, reads the loop of each placed track, checks the command count again and
 * only then clears tracks and places clips. A map from track index to Loop carries what was read
 * to the later steps. Reading has to come before clearing, because the loops are taken from the
 * arrangement clips of the same tracks.
 */
#include "chat/arrangement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "chat/build_messages.h"
#include "chat/fx_store.h"
#include "chat/live_jobs.h"
#include "common/paths.h"
#include "live/replies.h"

namespace orvane::chat {

using live::array_field;
using live::as_whole;
using live::ask;
using live::int_field;
using live::object_field;

namespace {

using std::invalid_argument;

// The result refers either into plan or to empty, so both must outlive it. An absent key counts as
// an empty list, while an explicit null is refused like any other kind that is no list.
const Json& list_of(const Json& plan, const char* key, Json& empty) {
  const auto it = plan.find(key);
  if (it == plan.end()) return empty;
  if (!it->is_array()) {
    throw invalid_argument(fmt::format("plan {} must be a list, not {}", key, to_wire(*it)));
  }
  return *it;
}

const Json& object_at(const Json& list, std::size_t i, const char* what) {
  if (!list[i].is_object()) {
    throw invalid_argument(
        fmt::format("{} {} must be an object, not {}", what, i, to_wire(list[i])));
  }
  return list[i];
}

// An index field of a placement: nothing when absent or null, else a whole number.
std::optional<std::int64_t> index_field(const Json& obj, const char* key, std::size_t i) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (const auto n = as_whole(*it)) return *n;
  throw invalid_argument(
      fmt::format("placement {}: {} must be a whole number, not {}", i, key, to_wire(*it)));
}

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Both tests come before the addition, because signed overflow is undefined. A positive b can
  // only pass the upper bound and a negative one only the lower.
  if ((b > 0 && a > max - b) || (b < 0 && a < min - b)) {
    throw invalid_argument("the song is too long");
  }
  return a + b;
}

Json command(const char* action) { return Json{{"action", action}}; }

// place_loops steps by bars, so the value must stay at least 1; loop_bars guarantees that.
struct Loop {
  std::string file;  // empty: the track has no loop file
  std::int64_t bars = 1;
};

// Takes the file path and the length from the track's first arrangement clip. A status other than
// ok, or a value that is no string, leaves file empty and is no error, but a first clip without a
// numeric length throws. A track without clips is given one bar's worth of beats, which makes bars
// 1.
Loop read_loop(live::OneShot& shot, std::int64_t track, double beats_per_bar) {
  Loop loop;
  Json get = command("lom_get");
  get["path"] = fmt::format("song.tracks[{}].arrangement_clips[0].file_path", track);
  const Json file = ask(shot, get);
  if (file.value("status", Json()) == "ok") {
    const auto value = file.find("value");
    if (value != file.end() && value->is_string()) loop.file = value->get<std::string>();
  }
  Json get_clips = command("get_arrangement_clips");
  get_clips["track_indexes"] = Json::array({track});
  const Json clips = array_field(ask(shot, get_clips), "clips", "get_arrangement_clips");
  double beats = beats_per_bar;
  if (!clips.empty()) {
    const Json& first = clips[0];
    const auto length = first.is_object() ? first.find("length") : first.end();
    if (!first.is_object() || length == first.end()) {
      throw std::runtime_error(
          fmt::format("the first arrangement clip of track {} has no length", track));
    }
    if (!length->is_number()) {
      throw std::runtime_error(fmt::format(
          "the first arrangement clip of track {} has a length that is not a number: {}", track,
          to_wire(*length)));
    }
    beats = length->get<double>();
  }
  loop.bars = loop_bars(beats, beats_per_bar);
  return loop;
}

// Finds the "Orvane FX" track, cleared from bar 1, or makes it at the end of the set.
std::int64_t effects_track(live::OneShot& shot) {
  const std::int64_t count =
      int_field(ask(shot, command("get_session_info")), "track_count", 0, "get_session_info");
  for (std::int64_t i = 0; i < count; ++i) {
    Json info = command("get_track_info");
    info["track_index"] = i;
    const Json track = object_field(ask(shot, info), "track", "get_track_info");
    if (track.value("name", Json()) == "Orvane FX") {
      Json clear = command("clear_arrangement");
      clear["track_indexes"] = Json::array({i});
      clear["from_bar"] = 1;
      shot.cmd(clear);
      return i;
    }
  }
  Json create = command("create_track");
  create["name"] = "Orvane FX";
  create["type"] = "audio";
  shot.cmd(create);
  // Existing tracks hold the indexes 0 to count - 1, so one added at the end gets count: 5 in a
  // set of five tracks.
  return count;
}

// The track is found or made before the effects are looked at, so it is there even when each of
// them is skipped. An effect without a name, a stored path or a file on disk is passed over
// without a message.
void place_effects(live::OneShot& shot, const std::vector<FxPlacement>& fx) {
  const std::int64_t track = effects_track(shot);
  for (const FxPlacement& effect : fx) {
    const auto path = effect.name ? FX_PATHS.find(*effect.name) : std::nullopt;
    // With an error code, exists does not throw; a path that cannot be examined counts as missing.
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) continue;
    Json clip = command("create_audio_clip");
    clip["track_index"] = track;
    clip["file_path"] = path_utf8(*path);
    clip["bar"] = effect.bar;
    shot.cmd(clip);
  }
}

// Beats per bar from the session's signature; 4 when it gives none.
double beats_per_bar(const Json& session) {
  const auto sig = session.find("signature_num");
  if (sig == session.end() || sig->is_null()) return 4;
  if (!sig->is_number()) {
    throw std::runtime_error(
        "the reply to get_session_info has a signature_num that is not a number: " + to_wire(*sig));
  }
  // Zero becomes 4 as well, since loop_bars divides by this number.
  return sig->get<double>() != 0 ? sig->get<double>() : 4;
}

using Loops = std::map<std::int64_t, Loop>;

// Reads the loop of each placed track once. Nothing in Live changes.
Loops read_loops(live::OneShot& shot, const Plan& plan, double per_bar) {
  Loops loops;
  for (const Placement& p : plan.instruments) {
    if (!p.track_index || loops.count(*p.track_index)) continue;
    // Each placement with a track gets an entry, even if no file was found or its section is
    // missing. The later steps depend on this when they look tracks up with at(), which throws on
    // an absent key.
    loops[*p.track_index] = read_loop(shot, *p.track_index, per_bar);
  }
  return loops;
}

// Clears the arrangement of the tracks that have a loop file, in the order first placed.
void clear_looped(live::OneShot& shot, const Plan& plan, const Loops& loops) {
  std::vector<std::int64_t> with_file;
  for (const Placement& p : plan.instruments) {
    if (!p.track_index) continue;
    const std::int64_t t = *p.track_index;
    // A track without a file gets no clips later, so clearing it would only lose what it holds.
    if (!loops.at(t).file.empty() &&
        std::find(with_file.begin(), with_file.end(), t) == with_file.end()) {
      with_file.push_back(t);
    }
  }
  if (with_file.empty()) return;
  Json clear = command("clear_arrangement");
  clear["track_indexes"] = with_file;
  clear["from_bar"] = 1;
  shot.cmd(clear);
}

// The song must end by MAX_BAR; a plan that runs on would keep Live placing clips for hours.
void check_song(const Plan& plan) {
  std::int64_t start = 1;
  for (const std::int64_t bars : plan.section_bars) {
    // A section of n bars ends at start + n - 1; the test is turned round so that a huge n cannot
    // overflow. Were the limit 100, an 8-bar section could start at bar 93 at the latest, as 100 -
    // 7 = 93. Sections of 0 or fewer bars place no clips and skip the test, though a negative
    // length still moves the next start back.
    if (bars > 0 && start > MAX_BAR - (bars - 1)) {
      throw invalid_argument(
          fmt::format("the song runs past bar {}, the limit of an arrangement", MAX_BAR));
    }
    start = checked_sum(start, bars);
  }
  for (std::size_t i = 0; i < plan.fx.size(); ++i) {
    if (plan.fx[i].bar > MAX_BAR) {
      throw invalid_argument(
          fmt::format("effect {} at bar {} is past bar {}, the limit of an arrangement", i,
                      plan.fx[i].bar, MAX_BAR));
    }
  }
}

// The commands the layout sends: the session's reading, two reads per placed track, the
// clearing and the loop clips (once `loops` are known), the effects with the session's reading and
// their track's making or clearing, and the two closing commands. Only the search for the effects
// track, one reading per track of the set, is not counted. Past MAX_COMMANDS the arrangement ends
// before anything changes.
void check_commands(const Plan& plan, const Loops* loops) {
  // A set counts a track once however often it is placed, to match the single reading per track in
  // read_loops.
  std::set<std::int64_t> tracks;
  for (const Placement& p : plan.instruments) {
    if (p.track_index) tracks.insert(*p.track_index);
  }
  // Four distinct tracks give 3 + 2 * 4 = 11 commands, and three effects add 2 + 3 = 5. Effects
  // are counted as listed, including those place_effects will skip, so the count may come out
  // high.
  std::int64_t needed = 3 + 2 * static_cast<std::int64_t>(tracks.size());
  if (!plan.fx.empty()) needed += 2 + static_cast<std::int64_t>(plan.fx.size());
  if (loops) {
    const bool any_file = std::any_of(loops->begin(), loops->end(),
                                      [](const auto& entry) { return !entry.second.file.empty(); });
    needed += any_file ? 1 : 0;
    const auto sections = static_cast<std::int64_t>(plan.section_bars.size());
    for (const Placement& p : plan.instruments) {
      // The same condition as in place_loops, so a placement skipped there costs nothing here. The
      // two must change together, or the count no longer matches what is sent.
      if (!p.track_index || !p.section_index || *p.section_index < 0 ||
          *p.section_index >= sections) {
        continue;
      }
      const Loop& loop = loops->at(*p.track_index);
      const std::int64_t n = plan.section_bars[static_cast<std::size_t>(*p.section_index)];
      // The division rounds up, since a partly filled loop still takes a clip: 10 bars with a
      // 4-bar loop need (10 - 1) / 4 + 1 = 3, the number place_loops sends.
      if (!loop.file.empty() && n > 0) {
        // Capped at one past the limit: a section may run from far before bar 1.
        const std::int64_t clips = std::min((n - 1) / loop.bars + 1, MAX_COMMANDS + 1);
        // Capping the running total as well keeps it from overflowing however many placements
        // follow, and one past the limit is enough for the test below to refuse the plan.
        needed = std::min(needed + clips, MAX_COMMANDS + 1);
      }
    }
  }
  if (needed > MAX_COMMANDS) {
    throw invalid_argument(fmt::format(
        "the plan needs more than {} commands to Live, the most one arrangement may send",
        MAX_COMMANDS));
  }
}

struct Placed {
  int clips = 0;
  // A set, so that a track placed in several sections counts once in the summary.
  std::set<std::int64_t> without_loop;
};

// Repeats each placed track's loop across its section; the last clip may run past the end.
Placed place_loops(live::OneShot& shot, const Plan& plan, const Loops& loops) {
  const std::vector<std::int64_t> starts = section_starts(plan.section_bars);
  const auto sections = static_cast<std::int64_t>(starts.size());
  Placed placed;
  for (const Placement& p : plan.instruments) {
    // A missing index, or a section index outside the plan's list, drops the placement without an
    // error; read_plan checks only the kind of an index, not its range.
    if (!p.track_index || !p.section_index || *p.section_index < 0 ||
        *p.section_index >= sections) {
      continue;
    }
    const Loop& loop = loops.at(*p.track_index);
    if (loop.file.empty()) {
      placed.without_loop.insert(*p.track_index);
      continue;
    }
    const auto s = static_cast<std::size_t>(*p.section_index);
    const std::int64_t end = checked_sum(starts[s], plan.section_bars[s]);
    // A 10-bar section starting at bar 5 has end 15, so a 4-bar loop is placed at bars 5, 9 and
    // 13, the last clip running through bar 16. A step of 0 would never reach the end.
    for (std::int64_t bar = starts[s]; bar < end; bar = checked_sum(bar, loop.bars)) {
      Json clip = command("create_audio_clip");
      clip["track_index"] = *p.track_index;
      clip["file_path"] = loop.file;
      clip["bar"] = bar;
      shot.cmd(clip);
      ++placed.clips;
    }
  }
  return placed;
}

// Everything after connecting; returns the closing progress line. The whole plan is read and its
// size checked before anything changes in Live, so a plan of the wrong kind or beyond the bounds
// leaves the set as it was.
std::string lay_out(live::OneShot& shot, const Json& plan_json, Connection& conn) {
  const double per_bar = beats_per_bar(ask(shot, command("get_session_info")));
  const Plan plan = read_plan(plan_json);
  check_song(plan);
  // Without loops this counts only what the plan itself tells, so one with too many tracks or
  // effects is refused before any track is read. The second call adds the clips, whose number
  // depends on the loop lengths.
  check_commands(plan, nullptr);
  send_progress(conn, "laying out the structure…");

  const Loops loops = read_loops(shot, plan, per_bar);
  check_commands(plan, &loops);
  clear_looped(shot, plan, loops);
  const Placed placed = place_loops(shot, plan, loops);
  if (!plan.fx.empty()) {
    send_progress(conn, "injecting effects…");
    place_effects(shot, plan.fx);
  }
  Json view = command("show_view");
  view["which"] = "arrangement";
  shot.cmd(view);
  Json loop = command("set_loop");
  loop["looping"] = true;
  shot.cmd(loop);

  std::string summary = fmt::format("placed {} clips", placed.clips);
  if (!placed.without_loop.empty()) {
    summary +=
        fmt::format(" · {} tracks had NO session loop (put your master loop in a Session scene)",
                    placed.without_loop.size());
  }
  return summary;
}

}  // namespace

std::int64_t whole_number(const Json& value, std::string_view what) {
  if (value.is_number()) {
    // Fractions are cut towards zero, so 7.9 gives 7 and -7.9 gives -7. Integers skip the detour
    // through double, which would lose precision above 2^53.
    if (const auto n =
            as_whole(value.is_number_float() ? Json(std::trunc(value.get<double>())) : value)) {
      return *n;
    }
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // An empty string or a lone sign has no character left at i and is refused.
    const bool digits = i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
    // Eighteen digits stay below 10^18 and so within 64 bits, which keeps stoll from throwing
    // out_of_range. Leading zeros count towards the 18.
    if (digits && s.size() - i <= 18) return std::stoll(s);
  }
  throw invalid_argument(fmt::format("{} must be a whole number, not {}", what, to_wire(value)));
}

// Throws at the first element of the wrong kind. Elements are never dropped or reordered, because
// a placement refers to its section by position in the list.
Plan read_plan(const Json& plan) {
  if (!plan.is_object()) {
    throw invalid_argument(fmt::format("the plan must be an object, not {}", to_wire(plan)));
  }
  Plan out;
  Json empty = Json::array();
  const Json& sections = list_of(plan, "sections", empty);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Json& section = object_at(sections, i, "section");
    const auto bars = section.find("bars");
    out.section_bars.push_back(
        bars == section.end() ? 8 : whole_number(*bars, fmt::format("section {} bars", i)));
  }
  const Json& instruments = list_of(plan, "instruments", empty);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const Json& p = object_at(instruments, i, "placement");
    // Indexes are read more strictly than bars: the text "2" is refused here, while whole_number
    // accepts "16" as a section's bars.
    out.instruments.push_back(
        {index_field(p, "track_index", i), index_field(p, "section_index", i)});
  }
  const Json& fx = list_of(plan, "fx", empty);
  for (std::size_t i = 0; i < fx.size(); ++i) {
    const Json& effect = object_at(fx, i, "effect");
    FxPlacement placement;
    // A name that is no text names no upload: the effect is skipped like one never uploaded.
    const auto name = effect.find("name");
    if (name != effect.end() && name->is_string()) placement.name = name->get<std::string>();
    const auto bar = effect.find("bar");
    if (bar != effect.end()) placement.bar = whole_number(*bar, fmt::format("effect {} bar", i));
    out.fx.push_back(std::move(placement));
  }
  return out;
}

// Bars count from 1, so lengths of 4, 8 and 16 start at 1, 5 and 13.
std::vector<std::int64_t> section_starts(const std::vector<std::int64_t>& section_bars) {
  std::vector<std::int64_t> starts;
  std::int64_t start = 1;
  for (const std::int64_t bars : section_bars) {
    starts.push_back(start);
    start = checked_sum(start, bars);
  }
  return starts;
}

std::int64_t loop_bars(double beats, double beats_per_bar) {
  const double bars = beats / beats_per_bar;
  double whole = std::floor(bars);
  const double rest = bars - whole;
  // Halves go to the even neighbour: 10 beats at 4 a bar are 2.5 bars and give 2, while 14 beats
  // are 3.5 bars and give 4.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  // Written as a negation so that NaN, for which the comparison is false, also becomes 1.
  if (!(whole >= 1)) return 1;
  // This also stops infinity and keeps the cast defined, as a double beyond the 64-bit range must
  // not be converted.
  if (whole > 1e15) throw std::runtime_error(fmt::format("a loop of {} beats is too long", beats));
  return static_cast<std::int64_t>(whole);
}

void build_arrangement(const Json& plan, Connection& conn, const ArrangeOptions& options) {
  // Declared before shot and therefore released after it, so the turn outlasts the connection to
  // Live on each way out.
  const auto turn = live_jobs().wait_turn();
  std::unique_ptr<live::OneShot> shot;
  try {
    shot = std::make_unique<live::OneShot>(options.limit, options.port);
  } catch (const std::exception&) {
    send_error(conn, "Ableton not reachable on :9001");
    return;
  }
  std::string summary;
  // Exceptions from lay_out end here as an error message. Nothing is rolled back: clips cleared or
  // placed before the failure stay that way.
  try {
    summary = lay_out(*shot, plan, conn);
  } catch (const std::exception& e) {
    // The connection object goes before the chat hears the outcome, here as well as ahead of
    // send_done.
    shot.reset();
    send_error(conn, e.what());
    return;
  }
  send_progress(conn, summary);
  shot.reset();
  send_done(conn);
}

}  // namespace orvane::chat
