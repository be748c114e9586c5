#include <cstdint>

#include "net/file_limit.h"

namespace orvane::chat {

// Sockets on Windows are kernel handles, bounded only by memory; the C runtime's limit of open
// files does not apply to them, and no accept fails for want of a descriptor.
void raise_file_limit() noexcept {}

std::size_t file_limit() noexcept { return SIZE_MAX; }

bool SpareDescriptor::take() noexcept { return true; }

void SpareDescriptor::release() noexcept {}

}  // namespace orvane::chat
