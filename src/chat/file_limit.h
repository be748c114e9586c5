// The process's limit of open files. Each chat connection holds a few descriptors (its socket and
// its own event loop's), so a soft limit of a few hundred runs out with a few dozen peers. POSIX
// in file_limit_posix.cpp; Windows has no such per-process limit for sockets, so its side does
// nothing.
#pragma once

namespace orvane::chat {

// Raises the soft limit of open files to the hard limit, or as near as the system allows; once
// per process, failures ignored.
void raise_file_limit() noexcept;

}  // namespace orvane::chat
