// The texts Live shows for parameter values ("-10.0 dB", "2.00 : 1", "60.0 ms"), which callers
// sample through str_for_value to meet targets in real units.
#pragma once

#include <string>

#include "live_set.h"

namespace orvane::sim {

// The mixer's fader law: -inf dB at 0, 0 dB at 0.85, +6 dB at 1, smooth and rising in between.
double fader_db(double value);

// What Live displays for `param` holding `value`.
std::string display_text(const Param& param, double value);

}  // namespace orvane::sim
