// The bridge's log: whole lines on standard output, mirrored to the application's log file
// where it keeps one, and a peer's bytes made safe to show in them.
#pragma once

#include <string>
#include <string_view>

namespace orvane::chat {

// Writes one log line to standard output at once; lines from several threads never mix.
void log_line(std::string_view line);

// Hands every log line from now on to `mirror` as well (the application's log file); set once at
// start, before any thread logs.
void set_log_mirror(void (*mirror)(std::string_view line));

// A peer's bytes (each one character of Latin-1) as a log line may carry them: control
// characters (C0, DEL and C1) as \xNN and the backslash doubled, so a peer can neither forge a
// line nor send the terminal escapes; the rest as UTF-8.
std::string log_text(std::string_view latin1);

}  // namespace orvane::chat
