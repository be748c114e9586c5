// The allocators of Windows and macOS give large blocks back to the system when they are freed,
// and large pages there need privileges the bridge does not have.
#include "net/payload.h"

namespace orvane::chat {

void return_large_blocks_to_system() {}

void prefer_large_pages(void*, std::size_t) {}

}  // namespace orvane::chat
