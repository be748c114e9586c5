// Reading the remote script's replies, in two kinds kept apart on purpose. A scan or an
// arrangement reads checked: a reply must be an object, and a field of the wrong kind fails with
// a text that names the command and the field. A build reads leniently, as `Bridge::send` parses:
// whatever is missing or of another kind gives a fallback, so an odd reply never stops a build
// that can go on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/wire_json.h"
#include "live/bridge.h"

namespace orvane::live {

// The value as a 64-bit whole number when it is an integer, or a double without a fraction, in
// range; nothing otherwise.
std::optional<std::int64_t> as_whole(const Json& value);

// Checked: sends `command` (action first) and returns its reply; throws std::runtime_error when
// the reply is not an object.
Json ask(OneShot& shot, const Json& command);

// Checked: the integer `key` of `reply` to `action`: `fallback` when absent or null, a failure
// for any other kind than a whole number.
std::int64_t int_field(const Json& reply, std::string_view key, std::int64_t fallback,
                       std::string_view action);

// Checked: the object `key` of `reply` to `action`: an empty object when absent, a failure for
// any other kind than an object.
Json object_field(const Json& reply, std::string_view key, std::string_view action);

// Checked: the list `key` of `reply` to `action`: an empty list when absent, a failure for any
// other kind.
Json array_field(const Json& reply, std::string_view key, std::string_view action);

// Lenient: the number `key` of `reply` converted as JSON converts (a fraction is cut off), or
// `fallback` when the reply is not an object or the field is absent or not a number.
int number_or(const Json& reply, std::string_view key, int fallback);
double number_or(const Json& reply, std::string_view key, double fallback);

// Lenient: the list `key` of `reply`, or an empty list when the reply is not an object or the
// field is absent or not a list.
Json array_or_empty(const Json& reply, std::string_view key);

}  // namespace orvane::live
