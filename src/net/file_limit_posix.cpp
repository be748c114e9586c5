/*
 * Adjusts and reads the process's soft limit of open files, and keeps the spare descriptor as an
 * open /dev/null.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "net/file_limit.h"

#if defined(__APPLE__)
#include <sys/syslimits.h>
#endif

namespace orvane::chat {

void raise_file_limit() noexcept {
  // The static's initialiser runs once, even when threads race here.
  static const bool raised = [] {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
    rlim_t wanted = lim.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses a soft limit for files above OPEN_MAX, an unlimited hard limit included.
    if (wanted == RLIM_INFINITY || wanted > static_cast<rlim_t>(OPEN_MAX)) wanted = OPEN_MAX;
#endif
    // The limit is never lowered: one at or above the target stays.
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur >= wanted) return false;
    lim.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }();
  (void)raised;
}

std::size_t file_limit() noexcept {
  rlimit lim{};
  // A failed query reads as no limit.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY ||
      lim.rlim_cur > static_cast<rlim_t>(SIZE_MAX)) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(lim.rlim_cur);
}

bool SpareDescriptor::take() noexcept {
  if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd_ >= 0;
}

void SpareDescriptor::release() noexcept {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
  // Back to -1, so a second release, as by the destructor, closes nothing.
  fd_ = -1;
}

}  // namespace orvane::chat
