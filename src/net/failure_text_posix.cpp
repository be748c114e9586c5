// The system's words for its codes are already UTF-8 here.
#include "net/failure_text.h"

namespace orvane::chat {

std::error_code worded(std::error_code ec) { return ec; }

}  // namespace orvane::chat
