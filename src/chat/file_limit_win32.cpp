#include "chat/file_limit.h"

namespace orvane::chat {

// Sockets on Windows are kernel handles, bounded only by memory; the C runtime's limit of open
// files does not apply to them.
void raise_file_limit() noexcept {}

}  // namespace orvane::chat
