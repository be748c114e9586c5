// The build runner the bridge holds from the start: it serves a "build" by starting the
// builder's own program from the resource folder and relaying each line it writes.
#pragma once

#include <filesystem>

#include "net/connection.h"

namespace orvane::chat {

// Runs the builder for `kind` from the resource folder. Sends zero or more "progress", then
// exactly one "done" or "error". A kind that is an array or an object cannot name a builder and
// throws std::invalid_argument before anything is sent.
void run_build(const Json& kind, Connection& conn);

// The same with the builder programs, and the children's working folder, in `here`.
void run_build_in(const std::filesystem::path& here, const Json& kind, Connection& conn);

}  // namespace orvane::chat
