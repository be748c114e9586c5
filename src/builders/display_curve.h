// Targets in real units (dB, ratio, ms) become parameter values by reading Live's own display:
// a parameter's value-to-text function is sampled at evenly spaced values, the number is read
// out of each text, and the value whose display matches the target is picked or interpolated.
#pragma once

#include <optional>
#include <vector>

#include "common/wire_json.h"

namespace orvane::builders {

struct CurvePoint {
  double position;  // the value sent to Live, 0 to 1
  double number;    // the number Live displays for it
};
// Ascending positions; a sample whose text holds no number has no point.
using Curve = std::vector<CurvePoint>;

// The first number in a displayed text ("-12.0 dB" gives -12, "2.00 : 1" gives 2); a number is
// read from its own decimal text. Null, absent or a text without digits ("-inf dB") give nothing.
std::optional<double> num(const Json& value);

// i / (n - 1) for i = 0 .. n - 1, each rounded to 4 decimals.
std::vector<double> curve_positions(int n);

// Pairs each position with the reply at the same place (replies beyond the list are missing and
// their positions dropped), reading each reply's "result", or its "value" when "result" is empty.
Curve curve_points(const std::vector<double>& positions, const Json& results);

// The position whose number is nearest `target`; the lower one on a tie. Nothing for no points.
std::optional<double> value_for(const Curve& curve, double target);

// The fader value for a level: clamped to the curve's ends and linear between its points;
// 0.85 (Live's 0 dB) when the curve is empty.
double db_to_value(const Curve& curve, double db);

}  // namespace orvane::builders
