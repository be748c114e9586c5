// Decimal numbers read from text as the C locale writes them, whatever locale the process has
// (a desktop shell sets it from the user's settings, where "9,75" is the way to write 9.75).
#pragma once

#include <optional>
#include <string_view>
#include <system_error>

namespace orvane {

// The double nearest the number that is the whole of `text` (JSON's or C's decimal form), or
// nothing when `text` is not one number. The caller checks the form of the text first: the
// parser also reads "inf" and "nan". A value too small for a double reads as a zero of its
// sign, and one too large as an infinity of its sign, with every version of the parser.
std::optional<double> read_decimal(std::string_view text);

// What a parser's answer for `text` means once out-of-range results are settled: `ec` and
// `value` as fast_float's from_chars left them. Some versions answer an out-of-range number
// with success and a zero or an infinity, later ones with result_out_of_range, setting the
// value or not; each gives the same double here. Nothing for any other error.
std::optional<double> settle_range(std::string_view text, std::errc ec, double value);

}  // namespace orvane
