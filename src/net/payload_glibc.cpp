// glibc raises its threshold for serving blocks from fresh pages each time such a block is
// freed, up to 32 MiB; blocks below it then come from the heap and stay with the process after
// they are freed. A fixed threshold keeps large payloads and parser buffers on their own pages.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "net/payload.h"

namespace orvane::chat {

void return_large_blocks_to_system() {
  static const bool set = mallopt(M_MMAP_THRESHOLD, 256 * 1024) != 0;
  (void)set;
}

void prefer_large_pages(void* block, std::size_t n) {
  constexpr std::uintptr_t LARGE = 2 * 1024 * 1024;
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + LARGE - 1) & ~(LARGE - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + n) & ~(LARGE - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace orvane::chat
