#include "services/arrangement.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "chat/build_messages.h"
#include "common/paths.h"
#include "live/replies.h"
#include "services/fx_store.h"
#include "services/live_jobs.h"
#include "services/scan.h"

namespace orvane::chat {

using live::array_field;
using live::as_whole;
using live::ask;
using live::object_field;

namespace {

using std::invalid_argument;

Json command(const char* action) { return Json{{"action", action}}; }

struct Loop {
  std::string file;  // empty: the track has no loop file
  std::int64_t bars = 1;
  std::int64_t pitch = 0;  // the first clip's, in semitones: a Choir moved into the song's key
};

// A value the remote script read for a path: nothing when it could not.
std::optional<Json> lom_value(live::OneShot& shot, const std::string& path) {
  Json get = command("lom_get");
  get["path"] = path;
  const Json reply = ask(shot, get);
  const auto value = reply.find("value");
  if (reply.value("status", Json()) != "ok" || value == reply.end()) return std::nullopt;
  return *value;
}

Loop read_loop(live::OneShot& shot, std::int64_t track, double beats_per_bar) {
  Loop loop;
  const std::string clip = fmt::format("song.tracks[{}].arrangement_clips[0]", track);
  const auto file = lom_value(shot, clip + ".file_path");
  if (file && file->is_string()) loop.file = file->get<std::string>();
  // Clips made again from the file alone would lose the first clip's transposition.
  if (!loop.file.empty()) {
    const auto pitch = lom_value(shot, clip + ".pitch_coarse");
    if (pitch) loop.pitch = as_whole(*pitch).value_or(0);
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

// Finds the "Orvane FX" track, cleared from bar 1, or makes it at the end of the set. The set
// is counted again here: the user may have added tracks while the loops were placed, and the
// search reads them all (a count no set can have still fails).
std::int64_t effects_track(live::OneShot& shot) {
  const std::int64_t count = track_count(ask(shot, command("get_session_info")));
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
  return count;
}

void place_effects(live::OneShot& shot, const std::vector<FxPlacement>& fx) {
  const std::int64_t track = effects_track(shot);
  for (const FxPlacement& effect : fx) {
    const auto path = effect.name ? FX_PATHS.find(*effect.name) : std::nullopt;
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
  return sig->get<double>() != 0 ? sig->get<double>() : 4;
}

using Loops = std::map<std::int64_t, Loop>;

// Reads the loop of each placed track once. Nothing in Live changes.
Loops read_loops(live::OneShot& shot, const Plan& plan, double per_bar) {
  Loops loops;
  for (const Placement& p : plan.instruments) {
    if (!p.track_index || loops.count(*p.track_index)) continue;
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

// The commands the layout sends: the session's reading, up to three reads per placed track, the
// clearing and the loop clips with the transposition of each where its loop has one (once
// `loops` are known), the effects with the session's reading, the search for their track (one
// reading per track of the set's `set_tracks` as first read; tracks the user adds meanwhile are
// searched too) and its making or clearing, and the two closing commands. Past MAX_COMMANDS the
// arrangement ends before anything changes.
void check_commands(const Plan& plan, const Loops* loops, std::int64_t set_tracks) {
  std::set<std::int64_t> tracks;
  for (const Placement& p : plan.instruments) {
    if (p.track_index) tracks.insert(*p.track_index);
  }
  std::int64_t needed = 3 + 3 * static_cast<std::int64_t>(tracks.size());
  if (!plan.fx.empty()) needed += 2 + set_tracks + static_cast<std::int64_t>(plan.fx.size());
  if (loops) {
    const bool any_file = std::any_of(loops->begin(), loops->end(),
                                      [](const auto& entry) { return !entry.second.file.empty(); });
    needed += any_file ? 1 : 0;
    const auto sections = static_cast<std::int64_t>(plan.section_bars.size());
    for (const Placement& p : plan.instruments) {
      if (!p.track_index || !p.section_index || *p.section_index < 0 ||
          *p.section_index >= sections) {
        continue;
      }
      const Loop& loop = loops->at(*p.track_index);
      const std::int64_t n = plan.section_bars[static_cast<std::size_t>(*p.section_index)];
      if (!loop.file.empty() && n > 0) {
        // Capped at one past the limit: a section may run from far before bar 1.
        const std::int64_t clips = std::min((n - 1) / loop.bars + 1, MAX_COMMANDS + 1);
        needed = std::min(needed + clips * (loop.pitch ? 2 : 1), MAX_COMMANDS + 1);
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
  std::set<std::int64_t> without_loop;
};

// Repeats each placed track's loop across its section; the last clip may run past the end.
Placed place_loops(live::OneShot& shot, const Plan& plan, const Loops& loops, double per_bar) {
  const std::vector<std::int64_t> starts = section_starts(plan.section_bars);
  const auto sections = static_cast<std::int64_t>(starts.size());
  Placed placed;
  for (const Placement& p : plan.instruments) {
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
    for (std::int64_t bar = starts[s]; bar < end; bar = checked_sum(bar, loop.bars)) {
      Json clip = command("create_audio_clip");
      clip["track_index"] = *p.track_index;
      clip["file_path"] = loop.file;
      clip["bar"] = bar;
      shot.cmd(clip);
      ++placed.clips;
      if (loop.pitch) {
        Json pitch = command("set_clip_pitch");
        pitch["track_index"] = *p.track_index;
        pitch["beats"] = static_cast<double>(bar - 1) * per_bar;
        pitch["semitones"] = loop.pitch;
        shot.cmd(pitch);
      }
    }
  }
  return placed;
}

// Everything after connecting, for a plan read and checked; returns the closing progress line.
// The session's size is checked before Live changes, so a plan beyond the bounds leaves the set as
// it was.
std::string lay_out(live::OneShot& shot, const Plan& plan, Connection& conn) {
  const Json session = ask(shot, command("get_session_info"));
  const double per_bar = beats_per_bar(session);
  // Only the effects search reads every track, but a count beyond any set is a failure either way.
  const std::int64_t count = track_count(session);
  const std::int64_t tracks = plan.fx.empty() ? 0 : count;
  check_commands(plan, nullptr, tracks);
  send_progress(conn, "laying out the structure…");

  const Loops loops = read_loops(shot, plan, per_bar);
  check_commands(plan, &loops, tracks);
  clear_looped(shot, plan, loops);
  const Placed placed = place_loops(shot, plan, loops, per_bar);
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

// The plan is read and checked before the job waits for its turn: a plan that would be refused
// keeps no one waiting, and waits for no one.
void build_arrangement(const Json& plan_json, Connection& conn, const ArrangeOptions& options) {
  Plan plan;
  try {
    plan = read_plan(plan_json);
    check_song(plan);
    check_commands(plan, nullptr, 0);
  } catch (const std::exception& e) {
    send_error(conn, e.what());
    return;
  }
  const auto turn = take_turn(conn);
  if (!turn) return;
  std::unique_ptr<live::OneShot> shot;
  try {
    shot = std::make_unique<live::OneShot>(options.limit, options.port);
  } catch (const std::exception&) {
    send_error(conn, "Ableton not reachable on :9001");
    return;
  }
  std::string summary;
  try {
    summary = lay_out(*shot, plan, conn);
  } catch (const std::exception& e) {
    shot.reset();
    send_error(conn, e.what());
    return;
  }
  send_progress(conn, summary);
  shot.reset();
  send_done(conn);
}

}  // namespace orvane::chat
