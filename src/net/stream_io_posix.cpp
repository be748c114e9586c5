/*
 * Socket calls for POSIX that pass MSG_DONTWAIT, so the descriptor's blocking mode neither matters
 * nor changes, and waiting happens only in poll. Calls interrupted by a signal are repeated.
 */
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <system_error>

#include "net/stream_io.h"

namespace orvane::chat {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int NO_SIGNAL = MSG_NOSIGNAL;
#else
constexpr int NO_SIGNAL = 0;  // SIGPIPE is ignored at start where the flag is missing
#endif

// The socket may be blocking or not, as its reader left it; these calls never wait in the socket.
int poll_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, ms);
    // The result may hold POLLERR or POLLHUP, which poll reports unasked, so nonzero means the
    // next call will not wait, not that it will succeed.
    if (n >= 0) return n == 0 ? 0 : p.revents;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  }
}

}  // namespace

std::size_t send_within(NativeSocket s, std::string_view bytes, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(s);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), NO_SIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      throw std::system_error(errno, std::generic_category(), "send");
    }
    // Rounded up: 0.4 ms left gives a 1 ms poll, where rounding down would give up early. A limit
    // of 0 ends here, after one attempt to send.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // The result is not needed, as the next send finds the room or the failure. Limits over 60 s
    // take several rounds.
    poll_for(fd, POLLOUT, static_cast<int>(std::min<long long>(left.count(), 60'000)));
  }
}

bool readable_within(NativeSocket s, std::chrono::milliseconds limit) noexcept {
  try {
    // A negative limit becomes 0, because poll would take it as no limit.
    return poll_for(static_cast<int>(s), POLLIN,
                    static_cast<int>(std::clamp<long long>(limit.count(), 0, 60'000))) != 0;
  } catch (...) {
    return true;  // the read that follows meets the failure
  }
}

std::optional<std::size_t> receive_now(NativeSocket s, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(s), buf, n, MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "recv");
  }
}

void shut_down(NativeSocket s) noexcept { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

}  // namespace orvane::chat
