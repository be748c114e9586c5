/*
 * Escapes peer bytes for the log and writes whole lines under one lock. The mirror is called with
 * that lock held, so it must not call log_line itself.
 */
#include "net/log.h"

#include <iostream>
#include <mutex>

#include "common/text.h"

namespace orvane::chat {

namespace {
void (*log_mirror)(std::string_view line) = nullptr;
}  // namespace

void set_log_mirror(void (*mirror)(std::string_view line)) { log_mirror = mirror; }

std::string log_text(std::string_view latin1) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : latin1) {
    // Byte 0x9b, for example, becomes \x9b: the high four bits give 9, the low four give 11, the
    // digit b.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

void log_line(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cout << line << '\n' << std::flush;
  if (log_mirror) log_mirror(line);
}

}  // namespace orvane::chat
