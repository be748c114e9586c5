#include <winsock2.h>

#include <algorithm>
#include <system_error>

#include "net/stream_io.h"

namespace orvane::chat {

namespace {

std::system_error socket_error(const char* what) {
  return std::system_error(WSAGetLastError(), std::system_category(), what);
}

}  // namespace

// Winsock has no per-call "do not wait": the socket may be blocking, as its reader left it, so a
// send waits for room first and then offers no more than the send buffer's size; SO_SNDTIMEO
// bounds the rare send that still finds too little room.
std::size_t send_within(NativeSocket s, std::string_view bytes, std::chrono::milliseconds limit) {
  // A send that must not wait at all is left to the writer: a blocking send can still wait for
  // room (under Wine it waited for the peer to read, past SO_SNDTIMEO), and a send that times out
  // leaves a Winsock socket in an undefined state.
  if (limit.count() <= 0) return 0;
  const auto sock = static_cast<SOCKET>(s);
  WSAPOLLFD p{sock, POLLWRNORM, 0};
  const int ms = static_cast<int>(std::clamp<long long>(limit.count(), 0, 60'000));
  const int ready = WSAPoll(&p, 1, ms);
  if (ready == SOCKET_ERROR) throw socket_error("poll");
  if (ready == 0) return 0;
  const DWORD timeout = static_cast<DWORD>(std::max(ms, 1));
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  int room = 0;
  int len = sizeof room;
  if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&room), &len) != 0 ||
      room <= 0) {
    room = 8192;
  }
  const int n =
      ::send(sock, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), room)), 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAETIMEDOUT || WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    throw socket_error("send");
  }
  return static_cast<std::size_t>(n);
}

bool readable_within(NativeSocket s, std::chrono::milliseconds limit) noexcept {
  WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
  const int ms = static_cast<int>(std::clamp<long long>(limit.count(), 0, 60'000));
  return WSAPoll(&p, 1, ms) != 0;  // a failure too: the read that follows meets it
}

// Winsock has no per-call "do not wait" either: a socket that polls readable has bytes, its end or
// a failure waiting, so the receive that follows returns at once.
std::optional<std::size_t> receive_now(NativeSocket s, char* buf, std::size_t n) {
  const auto sock = static_cast<SOCKET>(s);
  WSAPOLLFD p{sock, POLLRDNORM, 0};
  const int ready = WSAPoll(&p, 1, 0);
  if (ready == SOCKET_ERROR) throw socket_error("poll");
  if (ready == 0) return std::nullopt;
  const int got = ::recv(sock, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
  if (got == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
    throw socket_error("recv");
  }
  return static_cast<std::size_t>(got);
}

void shut_down(NativeSocket s) noexcept { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }

}  // namespace orvane::chat
