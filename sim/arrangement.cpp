/*
 * Edits a track's arrangement by rebuilding its clip list: placing a clip replaces whatever it
 * overlaps, and partly covered clips are cut by one shared helper.
 */
#include "arrangement.h"

#include <algorithm>

namespace orvane::sim {

namespace {

// In beats; keeps rounding from leaving sliver clips or treating touching edges as overlap.
constexpr double EPS = 1e-9;

// The part of `c` from `from` to `to` beats, measured from the clip's own start.
Clip clip_part(const Clip& c, double from, double to) {
  Clip part = c;
  part.start_time = c.start_time + from;
  part.length = to - from;
  part.offset = c.offset + from;
  part.notes.clear();
  for (auto n : c.notes) {
    // A note goes by its start alone, so one starting at the cut falls to the later part.
    if (n.start_time + EPS < from || n.start_time >= to - EPS) continue;
    n.start_time -= from;
    part.notes.push_back(n);
  }
  return part;
}

}  // namespace

void place_clip(Track& t, Clip c) {
  const double s = c.start_time, e = c.start_time + c.length;
  std::vector<Clip> out;
  for (const auto& old : t.arrangement) {
    const double os = old.start_time, oe = old.start_time + old.length;
    if (oe <= s + EPS || os >= e - EPS) {
      out.push_back(old);
      continue;
    }
    // An old clip at 0 to 16 under a new one at 4 to 8 leaves 0 to 4 and 8 to 16.
    if (os < s - EPS) out.push_back(clip_part(old, 0, s - os));
    if (oe > e + EPS) out.push_back(clip_part(old, e - os, old.length));
  }
  out.push_back(std::move(c));
  std::stable_sort(out.begin(), out.end(),
                   [](const Clip& a, const Clip& b) { return a.start_time < b.start_time; });
  t.arrangement = std::move(out);
}

// Needs no sort, as cutting tails leaves the starts unchanged.
void clear_from(Track& t, double beat) {
  std::vector<Clip> out;
  for (const auto& c : t.arrangement) {
    if (c.start_time >= beat - EPS) continue;
    if (c.start_time + c.length > beat + EPS)
      out.push_back(clip_part(c, 0, beat - c.start_time));
    else
      out.push_back(c);
  }
  t.arrangement = std::move(out);
}

}  // namespace orvane::sim
