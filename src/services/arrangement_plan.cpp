// Reading the chat's plan and the arithmetic of its bars.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "live/replies.h"
#include "services/arrangement.h"

namespace orvane::chat {

using live::as_whole;

namespace {

using std::invalid_argument;

// A missing key reads as an empty list, while a key that is present with null or another kind
// throws. The result is a reference into `plan` or to the caller's `empty`, so both must outlive
// its use.
const Json& list_of(const Json& plan, const char* key, Json& empty) {
  const auto it = plan.find(key);
  if (it == plan.end()) return empty;
  if (!it->is_array()) {
    throw invalid_argument(fmt::format("plan {} must be a list, not {}", key, to_wire(*it)));
  }
  return *it;
}

const Json& object_at(const Json& list, std::size_t i, const char* what) {
  if (!list[i].is_object()) {
    throw invalid_argument(
        fmt::format("{} {} must be an object, not {}", what, i, to_wire(list[i])));
  }
  return list[i];
}

// An index field of a placement: nothing when absent or null, else a whole number.
std::optional<std::int64_t> index_field(const Json& obj, const char* key, std::size_t i) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  // The range is not checked here: a negative or too large section_index passes, and place_loops
  // later skips that placement.
  if (const auto n = as_whole(*it)) return *n;
  throw invalid_argument(
      fmt::format("placement {}: {} must be a whole number, not {}", i, key, to_wire(*it)));
}

}  // namespace

std::int64_t checked_sum(std::int64_t a, std::int64_t b) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Each test moves `b` to the side of the limit, so the check itself cannot overflow: with b = 5
  // it asks whether a is above max - 5.
  if ((b > 0 && a > max - b) || (b < 0 && a < min - b)) {
    throw invalid_argument("the song is too long");
  }
  return a + b;
}

std::int64_t whole_number(const Json& value, std::string_view what) {
  if (value.is_number()) {
    // A fraction is cut before as_whole sees it, so 7.9 gives 7 and -7.9 gives -7.
    if (const auto n =
            as_whole(value.is_number_float() ? Json(std::trunc(value.get<double>())) : value)) {
      return *n;
    }
  } else if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // A sign alone leaves `i` at the string's end, so "-" and "" are both refused, as are spaces
    // and decimal points.
    const bool digits = i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
    // Eighteen digits always fit in 64 bits, so stoll cannot throw its own out_of_range here.
    // Leading zeros count toward the eighteen.
    if (digits && s.size() - i <= 18) return std::stoll(s);
  }
  throw invalid_argument(fmt::format("{} must be a whole number, not {}", what, to_wire(value)));
}

Plan read_plan(const Json& plan) {
  if (!plan.is_object()) {
    throw invalid_argument(fmt::format("the plan must be an object, not {}", to_wire(plan)));
  }
  Plan out;
  // Shared by the three lists below, which may refer to it until the function returns.
  Json empty = Json::array();
  const Json& sections = list_of(plan, "sections", empty);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Json& section = object_at(sections, i, "section");
    const auto bars = section.find("bars");
    // Only an absent `bars` means 8; a null one reaches whole_number and throws.
    const std::int64_t n =
        bars == section.end() ? 8 : whole_number(*bars, fmt::format("section {} bars", i));
    if (n < 0) {
      throw invalid_argument(fmt::format("section {} bars must be 0 or more, not {}", i, n));
    }
    out.section_bars.push_back(n);
  }
  const Json& instruments = list_of(plan, "instruments", empty);
  for (std::size_t i = 0; i < instruments.size(); ++i) {
    const Json& p = object_at(instruments, i, "placement");
    out.instruments.push_back(
        {index_field(p, "track_index", i), index_field(p, "section_index", i)});
  }
  const Json& fx = list_of(plan, "fx", empty);
  for (std::size_t i = 0; i < fx.size(); ++i) {
    const Json& effect = object_at(fx, i, "effect");
    FxPlacement placement;
    // A name that is no text names no upload: the effect is skipped like one never uploaded.
    const auto name = effect.find("name");
    if (name != effect.end() && name->is_string()) placement.name = name->get<std::string>();
    const auto bar = effect.find("bar");
    if (bar != effect.end()) placement.bar = whole_number(*bar, fmt::format("effect {} bar", i));
    out.fx.push_back(std::move(placement));
  }
  return out;
}

// Bars of 8, 0 and 4 give starts 1, 9 and 9. The sum also runs after the last section, so a song
// whose end would overflow throws here too.
std::vector<std::int64_t> section_starts(const std::vector<std::int64_t>& section_bars) {
  std::vector<std::int64_t> starts;
  std::int64_t start = 1;
  for (const std::int64_t bars : section_bars) {
    starts.push_back(start);
    start = checked_sum(start, bars);
  }
  return starts;
}

std::int64_t loop_bars(double beats, double beats_per_bar) {
  const double bars = beats / beats_per_bar;
  double whole = std::floor(bars);
  const double rest = bars - whole;
  // With 4 beats per bar, 10 beats are 2.5 bars and stay at 2, while 14 beats are 3.5 and become
  // 4.
  if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  // Written as a negation so that NaN also gives 1. place_loops steps by this value and
  // check_commands divides by it, so it must never be 0.
  if (!(whole >= 1)) return 1;
  // Stops infinity and huge values before the cast, which is undefined for a double outside the
  // integer's range.
  if (whole > 1e15) throw std::runtime_error(fmt::format("a loop of {} beats is too long", beats));
  return static_cast<std::int64_t>(whole);
}

}  // namespace orvane::chat
