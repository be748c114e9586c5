// UTF-8 helpers shared by the transport, the command channel and the runners.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane {

// Length of the well-formed sequence at the start of non-empty `s` (its code point in `cp`), or
// the length of its maximal invalid subpart negated, as Unicode's replacement practice counts it.
int next_utf8_sequence(std::string_view s, char32_t& cp);

// Calls `f` for each code point of `s`; each invalid sequence (maximal subpart) gives U+FFFD.
template <typename F>
void for_each_code_point(std::string_view s, F&& f) {
  while (!s.empty()) {
    char32_t cp = static_cast<unsigned char>(s[0]);
    const int n = cp < 0x80 ? 1 : next_utf8_sequence(s, cp);
    f(n > 0 ? cp : char32_t{0xFFFD});
    s.remove_prefix(n > 0 ? n : -n);
  }
}

// `s` with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_replace_invalid(std::string_view s);

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, nothing above U+10FFFF).
bool utf8_valid(std::string_view s);

// Writes `cp` as UTF-8 at `out`, which has room for four bytes; the number of bytes written.
std::size_t encode_utf8(char* out, char32_t cp);
void append_utf8(std::string& out, char32_t cp);

}  // namespace orvane
