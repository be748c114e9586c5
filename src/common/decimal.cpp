#include "common/decimal.h"

#include <fast_float/fast_float.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the magnitude of the number written in `text` is at least 1: out of a double's range,
// that tells an overflow from an underflow without converting anything.
bool at_least_one(std::string_view text) {
  std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  long long place = 0;  // the power of ten of the first nonzero digit, before the exponent
  bool found = false;
  long long int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (!found && text[i] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  if (found) place = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    long long zeros = 0;
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (found) continue;
      if (text[i] == '0') {
        ++zeros;
      } else {
        found = true;
        place = -zeros - 1;
      }
    }
  }
  if (!found) return false;  // all zeros: never out of range
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

}  // namespace

std::optional<double> settle_range(std::string_view text, std::errc ec, double value) {
  if (ec == std::errc()) return value;  // in range, or out of it and already a zero or infinity
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Whether the parser set `value` differs by version: the text decides.
  const double magnitude = at_least_one(text) ? std::numeric_limits<double>::infinity() : 0.0;
  return !text.empty() && text[0] == '-' ? -magnitude : magnitude;
}

std::optional<double> read_decimal(std::string_view text) {
  // fast_float reads no leading "+"; neither does JSON, and C's display texts never write one.
  if (text.empty()) return std::nullopt;
  double value = std::numeric_limits<double>::quiet_NaN();
  const char* const end = text.data() + text.size();
  const auto result = fast_float::from_chars(text.data(), end, value);
  if (result.ptr != end) return std::nullopt;
  return settle_range(text, result.ec, value);
}

}  // namespace orvane
