/*
 * Turns a raw parameter value into the text shown for it. display_text picks the formula by the
 * parameter's display kind: most positions are first brought to 0..1, then spread linearly or
 * logarithmically over lo..hi, while raw dB and plain numbers are printed as they are. The
 * functions keep no state, so a value can be tried without setting it.
 */
#include "display.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace orvane::sim {

namespace {

// Fixed decimals without a "-0.0".
std::string fixed(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  double r = std::round(x * scale) / scale;
  // Rounding -0.04 to one decimal gives -0.0, which compares equal to 0.0 and is replaced by the
  // positive zero.
  if (r == 0.0) r = 0.0;
  return fmt::format("{:.{}f}", r, decimals);
}

double unit_position(const Param& p, double value) {
  // A range without width would divide by zero below.
  if (p.max <= p.min) return 0.0;
  return std::clamp((value - p.min) / (p.max - p.min), 0.0, 1.0);
}

// Logarithmic spread of lo..hi over the range.
double log_scale(const Param& p, double value) {
  // `lo` and `hi` must be above zero. Halfway gives the geometric mean: 30..18500 Hz at 0.5 is
  // about 745 Hz.
  return p.lo * std::pow(p.hi / p.lo, unit_position(p, value));
}

// Above KNEE the fader moves 40 dB per unit, so 0.85 is 0 dB and 1.0 is +6 dB; below it the
// curve turns logarithmic with the same slope at the joint and falls to -inf at 0.
constexpr double KNEE = 0.4;
constexpr double DB_PER_UNIT = 40.0;

}  // namespace

double fader_db(double value) {
  if (value <= 0.0) return -INFINITY;
  if (value >= KNEE) return (value - 0.85) * DB_PER_UNIT;
  const double at_knee = (KNEE - 0.85) * DB_PER_UNIT;
  // The slope of k * log10(value / KNEE) is k / (value * ln 10), which at KNEE comes to
  // DB_PER_UNIT.
  const double k = DB_PER_UNIT * KNEE * std::log(10.0);  // matches the slope at the knee
  return at_knee + k * std::log10(value / KNEE);
}

std::string display_text(const Param& p, double value) {
  switch (p.display) {
    case Display::Toggle:
      return value >= 0.5 ? "On" : "Off";
    case Display::Choice: {
      if (p.choices.empty()) return fixed(value, 0);
      // Rounds to the nearest entry and clamps, so a value outside the list still names its first
      // or last choice.
      const long i = std::clamp<long>(std::lround(value), 0, long(p.choices.size()) - 1);
      return p.choices[i];
    }
    case Display::Percent:
      return fixed(unit_position(p, value) * 100.0, 0) + " %";
    case Display::LinearDb:
      return fixed(p.lo + (p.hi - p.lo) * unit_position(p, value), 1) + " dB";
    case Display::Fader: {
      const double db = fader_db(value);
      if (std::isinf(db) || db < -70.0) return "-inf dB";
      return fixed(db, 1) + " dB";
    }
    case Display::Pan: {
      const long amount = std::lround(std::abs(value) * 50.0);
      if (amount == 0) return "C";
      return fmt::format("{}{}", amount, value < 0 ? "L" : "R");
    }
    case Display::Hz: {
      const double hz = log_scale(p, value);
      if (hz < 100.0) return fixed(hz, 1) + " Hz";
      if (hz < 1000.0) return fixed(hz, 0) + " Hz";
      return fixed(hz / 1000.0, 2) + " kHz";
    }
    case Display::Ms: {
      const double ms = log_scale(p, value);
      if (ms < 1.0) return fixed(ms, 2) + " ms";
      if (ms < 100.0) return fixed(ms, 1) + " ms";
      return fixed(ms, 0) + " ms";
    }
    case Display::Ratio: {
      const double t = unit_position(p, value);
      // The formula would give 1 / 0.02 = 50 at the very top, so the end stop needs its own text.
      if (t >= 1.0) return "inf : 1";
      return fixed(1.0 / (1.0 - 0.98 * t), 2) + " : 1";
    }
    case Display::RawDb:
      return fixed(value, 1) + " dB";
    case Display::Number:
      break;
  }
  return fixed(value, 2) + p.unit;
}

}  // namespace orvane::sim
