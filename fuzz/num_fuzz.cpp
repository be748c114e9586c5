// The number read out of a displayed text, against std::regex and strtod doing the same job:
// the first match of -?\d+(?:\.\d+)? read as a double; a match too large for one reads nothing.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "builders/display_curve.h"
#include "fuzz_connection.h"

using namespace orvane;

namespace {

std::optional<double> by_regex(const std::string& text) {
  static const std::regex NUMBER(R"(-?\d+(?:\.\d+)?)");
  std::smatch m;
  if (!std::regex_search(text, m, NUMBER)) return std::nullopt;
  const std::string match = m.str();
  errno = 0;
  const double d = std::strtod(match.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(d)) return std::nullopt;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto got = builders::num(Json(text));
  const auto want = by_regex(text);
  FUZZ_CHECK(got.has_value() == want.has_value());
  if (got) FUZZ_CHECK(*got == *want);

  // Any JSON reply value: absent and null give nothing, numbers read as their own text.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const auto n = builders::num(value);
    if (value.is_null()) FUZZ_CHECK(!n);
    if (value.is_number() && n) FUZZ_CHECK(std::isfinite(*n));
    if (value.is_number_integer() && std::fabs(value.get<double>()) < 9007199254740992.0) {
      FUZZ_CHECK(n && *n == value.get<double>());
    }
  }
  return 0;
}
