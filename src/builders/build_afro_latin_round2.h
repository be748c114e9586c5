// The Afro Latin mix: balances the loop's tracks in dB through Live's own display curves, puts a
// high-pass EQ on each, saturates the kick, compresses kick, bass and horn by recipe, leaves 2 dB
// of headroom and masters. Missing tracks are skipped.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "builders/display_curve.h"
#include "builders/sink.h"
#include "live/bridge.h"

namespace orvane::builders::afro_latin_round2 {

// A compressor setting: parameter indexes of Live's Compressor with targets in its displayed
// units (dB, ratio, ms), applied in this order.
struct Recipe {
  const char* name;
  std::vector<std::pair<int, double>> targets;
};

// Samples the value-to-text function at `path` at n evenly spaced values in one batch.
Curve curve(live::Bridge& bridge, const std::string& path, int n = 26);

// Loads a Compressor on the track and sets each target the display can meet, in one batch.
// Returns the compressor's device index.
int apply_comp(live::Bridge& bridge, int track_index, const Recipe& recipe);

void build(Sink& out);

}  // namespace orvane::builders::afro_latin_round2
