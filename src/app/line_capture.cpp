/*
 * Splits written text at line boundaries and passes each non-blank line to the forward function
 * before the write returns. Bytes are first decoded to code points and then take the same path as
 * text, so one splitter serves both. No state survives a write, so a line spread over two writes
 * comes out as two pieces.
 */
#include "app/line_capture.h"

#include <algorithm>

#include "common/text.h"

namespace orvane::app {

bool is_line_boundary(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t LineCapture::write(std::u32string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    while (i < text.size() && !is_line_boundary(text[i])) ++i;
    const std::u32string_view line = text.substr(start, i - start);
    if (i < text.size()) {
      // A CR followed by LF is one boundary.
      i += (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ? 2 : 1;
    }
    // all_of is true for an empty range, so this one test drops empty lines as well as lines of
    // white space.
    if (std::all_of(line.begin(), line.end(), is_unicode_space)) continue;
    std::string utf8;
    utf8.reserve(line.size());
    for (const char32_t c : line) append_utf8(utf8, c);
    forward_(utf8);
  }
  return text.size();
}

std::size_t LineCapture::write(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for_each_code_point(bytes, [&](char32_t c) { text.push_back(c); });
  write(text);
  return bytes.size();
}

}  // namespace orvane::app
