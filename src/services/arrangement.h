// The arrangement: from the chat's plan, each placed track's loop is repeated across its
// sections of the song, and uploaded effect samples go on the "Orvane FX" track at their bars.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/wire_json.h"
#include "live/bridge.h"
#include "net/connection.h"

namespace orvane::chat {

struct Placement {
  std::optional<std::int64_t> track_index;
  std::optional<std::int64_t> section_index;
};

struct FxPlacement {
  std::optional<std::string> name;  // nothing when absent or no text: it names no upload
  std::int64_t bar = 1;
};

struct Plan {
  std::vector<std::int64_t> section_bars;
  std::vector<Placement> instruments;
  std::vector<FxPlacement> fx;
};

// The bounds of one arrangement, checked before anything in Live changes. No section or effect
// reaches past bar MAX_BAR (over five hours of 4/4 at 120 BPM), and laying the plan out takes
// at most MAX_COMMANDS commands to Live (over half an hour at Live's pace).
inline constexpr std::int64_t MAX_BAR = 10'000;
inline constexpr std::int64_t MAX_COMMANDS = 5'000;

// Reads the chat's plan; a plan, section, placement or effect of the wrong kind throws
// std::invalid_argument with a text that says which and why. So does a section of fewer than 0
// bars, which would move the sections after it back over earlier ones; 0 bars places nothing.
Plan read_plan(const Json& plan);

// a + b for bars; std::invalid_argument ("the song is too long") where it would overflow.
std::int64_t checked_sum(std::int64_t a, std::int64_t b);

// A whole number from a number (a fraction cut toward zero) or a string holding a decimal whole
// number; anything else throws std::invalid_argument naming `what`.
std::int64_t whole_number(const Json& value, std::string_view what);

// The bar at which each section starts: the first at bar 1, each next one after the last.
std::vector<std::int64_t> section_starts(const std::vector<std::int64_t>& section_bars);

// A loop's length in whole bars: beats over beats per bar, rounded to the nearest whole number
// with exact halves to the even one, and at least 1.
std::int64_t loop_bars(double beats, double beats_per_bar);

// How long an arrangement waits for Live: to connect and for each reply.
inline constexpr std::chrono::milliseconds ARRANGE_LIMIT = std::chrono::seconds(12);

struct ArrangeOptions {
  int port = live::LIVE_PORT;
  std::chrono::milliseconds limit = ARRANGE_LIMIT;
};

// Lays out the plan in Live, telling the chat "progress" lines and then "done", or "error" with
// what went wrong. One connection to the remote script, closed before "done".
void build_arrangement(const Json& plan, Connection& conn, const ArrangeOptions& options = {});

}  // namespace orvane::chat
