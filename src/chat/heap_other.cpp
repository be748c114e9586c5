// The allocators of Windows and macOS give large blocks back to the system when they are freed.
#include "chat/payload.h"

namespace orvane::chat {

void return_large_blocks_to_system() {}

}  // namespace orvane::chat
