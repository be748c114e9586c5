// The arrangement's clip lanes: placing a clip over others and clearing from a point on, the way
// Live cuts back what lies underneath.
#pragma once

#include "live_set.h"

namespace orvane::sim {

// Puts `clip` on the track's arrangement; clips under it are cut back, a clip that reaches past
// its end keeps that remainder.
void place_clip(Track& track, Clip clip);

// Empties the arrangement from `beat` on; a clip that crosses it is cut back.
void clear_from(Track& track, double beat);

}  // namespace orvane::sim
