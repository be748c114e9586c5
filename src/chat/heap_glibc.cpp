// glibc raises its threshold for serving blocks from fresh pages each time such a block is
// freed, up to 32 MiB; blocks below it then come from the heap and stay with the process after
// they are freed. A fixed threshold keeps large payloads and parser buffers on their own pages.
#include <malloc.h>

#include "chat/payload.h"

namespace orvane::chat {

void return_large_blocks_to_system() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

}  // namespace orvane::chat
