/*
 * Turns displayed texts into numbers and looks up positions on the resulting curve. The caller
 * samples Live at the values from curve_positions and hands the replies to curve_points, which
 * reads each one through num. On that curve value_for picks a sampled position, while db_to_value
 * works between samples and so relies on numbers that rise with position.
 */
#include "builders/display_curve.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/decimal.h"

namespace orvane::builders {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first match of -?\d+(?:\.\d+)? in `s`, as its text.
std::optional<std::string_view> first_number_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t start = i;
    std::size_t j = i;
    if (s[j] == '-') ++j;
    // A minus counts only when a digit follows: in "- 4 dB" it is passed over and the scan finds
    // 4. The size check covers a text that ends in a minus.
    if (j >= s.size() || !is_digit(s[j])) continue;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
      j += 2;
      while (j < s.size() && is_digit(s[j])) ++j;
    }
    return s.substr(start, j - start);
  }
  return std::nullopt;
}

// Whether a reply field counts as empty: null, false, zero, or an empty text, list or object.
bool is_empty(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  // A numeric zero is empty, so curve_points turns to "value"; the text "0.0 dB" is not, and stays
  // a reading.
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return v.empty();
  return false;
}

}  // namespace

std::optional<double> num(const Json& value) {
  if (value.is_null()) return std::nullopt;
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_number_float()) {
    text = double_text(value.get<double>());
  } else {
    text = to_wire(value);
  }
  auto match = first_number_text(text);
  if (!match) return std::nullopt;
  // Read without the process locale, which a desktop shell may have changed.
  const auto result = read_decimal(*match);
  if (!result || std::isinf(*result)) return std::nullopt;  // too large for a double
  return result;
}

std::vector<double> curve_positions(int n) {
  std::vector<double> positions;
  if (n <= 0) return positions;
  // One sample would make n - 1 zero in the division below.
  if (n == 1) return {0.0};
  positions.reserve(n);
  for (int i = 0; i < n; ++i) {
    double x = static_cast<double>(i) / (n - 1);
    positions.push_back(std::round(x * 10000.0) / 10000.0);
  }
  return positions;
}

Curve curve_points(const std::vector<double>& positions, const Json& results) {
  Curve points;
  if (!results.is_array()) return points;
  const std::size_t n = std::min(positions.size(), results.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Json& reply = results[i];
    if (!reply.is_object()) continue;  // null, empty or not a reply object: no text to read
    // Stays null when neither field supplies anything, and num then gives no point.
    Json text;
    if (auto r = reply.find("result"); r != reply.end() && !is_empty(*r)) {
      text = *r;
    } else if (auto v = reply.find("value"); v != reply.end()) {
      text = *v;
    }
    if (auto number = num(text)) points.push_back({positions[i], *number});
  }
  return points;
}

std::optional<double> value_for(const Curve& curve, double target) {
  if (curve.empty()) return std::nullopt;
  const CurvePoint* best = &curve.front();
  for (const CurvePoint& p : curve) {
    if (std::abs(p.number - target) < std::abs(best->number - target)) best = &p;
  }
  return best->position;
}

double db_to_value(const Curve& curve, double db) {
  if (curve.empty()) return 0.85;
  if (db <= curve.front().number) return curve.front().position;
  if (db >= curve.back().number) return curve.back().position;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    const CurvePoint& hi = curve[i];
    // This is the first point at or above db, and the one before it lies below, so the divisor is
    // above zero even where neighbouring points show equal numbers. For -10 between -12 at 0.5 and
    // -8 at 0.6 the result is 0.5 + 2 / 4 * 0.1 = 0.55.
    if (hi.number >= db) {
      const CurvePoint& lo = curve[i - 1];
      return lo.position + (db - lo.number) / (hi.number - lo.number) * (hi.position - lo.position);
    }
  }
  // A NaN level fails every comparison above and ends here.
  return curve.back().position;
}

}  // namespace orvane::builders
