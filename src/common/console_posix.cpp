/*
 * Turns writes to a broken pipe into EPIPE errors.
 */
#include <csignal>

#include "common/console.h"

namespace orvane {

// Holds for all threads and is kept across exec.
void prepare_console() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvane
