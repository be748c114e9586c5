#include <sys/resource.h>

#include <climits>

#include "chat/file_limit.h"

namespace orvane::chat {

void raise_file_limit() noexcept {
  static const bool raised = [] {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return false;
    const rlim_t wanted = lim.rlim_max;
    lim.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &lim) == 0) return true;
#ifdef OPEN_MAX
    // macOS refuses an unlimited soft limit for files; OPEN_MAX is the most it takes.
    if (wanted > OPEN_MAX) {
      lim.rlim_cur = OPEN_MAX;
      return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
#endif
    return false;
  }();
  (void)raised;
}

}  // namespace orvane::chat
