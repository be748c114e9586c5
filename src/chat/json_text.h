// JSON text checked and read by hand where the message reader needs it: string bodies with their
// escapes (unescaped in place, as "data" is), numbers and literals, each as strict as a JSON
// reader and each read the way the JSON library reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/wire_json.h"

namespace orvane::chat {

// The text between the quotes of a string token, as the reader gives it: from the opening quote
// to the next structural character.
std::optional<std::string_view> string_body(std::string_view token);

// Checks the text between a string's quotes as JSON does (escapes, no control characters; a
// surrogate escape without its partner reads as U+FFFD) and, given `out`, writes its value there;
// `out` may be the text itself, as a value is never longer than its text. The value's length goes
// to `n`.
bool unescape(const char* p, const char* end, char* out, std::size_t& n);

// A string body's value.
bool read_string(std::string_view body, std::string& out);

// A scalar token (string, number, true, false, null) checked, and with `out` its value as the
// JSON library reads it.
bool read_scalar(std::string_view token, Json* out);

}  // namespace orvane::chat
