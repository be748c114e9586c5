// What a program of our own sets up before it writes lines: UTF-8 on the Windows console, so
// the Hebrew narration reads right, and no death by SIGPIPE on POSIX when a peer hangs up.
// console_posix.cpp, console_win32.cpp.
#pragma once

namespace orvane {

void prepare_console();

}  // namespace orvane
