// Reading the remote script's replies during a scan or an arrangement. A reply must be an object,
// and a field of the wrong kind fails with a text that names the command and the field.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/wire_json.h"
#include "live/bridge.h"

namespace orvane::chat {

// The value as a 64-bit whole number when it is an integer, or a double without a fraction, in
// range; nothing otherwise.
std::optional<std::int64_t> as_whole(const Json& value);

// Sends `command` (action first) and returns its reply; throws std::runtime_error when the reply
// is not an object.
Json ask(live::OneShot& shot, const Json& command);

// The integer `key` of `reply` to `action`: `fallback` when absent or null, a failure for any
// other kind than a whole number.
std::int64_t int_field(const Json& reply, std::string_view key, std::int64_t fallback,
                       std::string_view action);

// The object `key` of `reply` to `action`: an empty object when absent, a failure for any other
// kind than an object.
Json object_field(const Json& reply, std::string_view key, std::string_view action);

// The list `key` of `reply` to `action`: an empty list when absent, a failure for any other kind.
Json array_field(const Json& reply, std::string_view key, std::string_view action);

}  // namespace orvane::chat
