// The one writer of every JSON text the system sends: chat frames and command lines alike.
// ASCII only, ", " and ": " separators, keys in insertion order, integers as digits and doubles
// in their shortest round-trip form with a ".0" kept on whole values.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane {

using Json = nlohmann::ordered_json;

// Writes `value` in the wire form. Strings that are not valid UTF-8 have each bad sequence
// written as U+FFFD.
std::string to_wire(const Json& value);
void append_wire(std::string& out, const Json& value);

// The shortest text that reads back to `d`, laid out as the usual scripting-language repr
// does: "0.0", "42.0", "0.0333", "1e+16", "1e-05".
std::string double_text(double d);

// The deepest nesting of arrays and objects taken from a peer. Copying, comparing and writing a
// value recurse once per level, so a message of a few megabytes of "[" would otherwise exhaust
// the stack of the thread that handles it.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Parses JSON text that a peer sent: discarded (is_discarded()) when it is not JSON or nests
// arrays and objects deeper than MAX_JSON_DEPTH.
Json read_json(std::string_view text);

}  // namespace orvane
