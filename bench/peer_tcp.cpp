// The loopback limit for round trips: a thread per connection that reads the bytes of one hello
// frame and answers with the bytes of one ready frame, without looking at either.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// Does no WebSocket handshake, so it serves a client that starts straight away with frames, as the
// load client's raw mode does. REQUEST_BYTES has to equal the client's whole frame: set too high,
// both sides wait on each other for good.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_peer_tcp PORT REQUEST_BYTES\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::size_t request = std::strtoul(argv[2], nullptr, 10);
  // 0x11 is the payload length, 17, so each reply is 19 bytes with its two-byte header.
  const std::string READY = "\x81\x11{\"type\": \"ready\"}";
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 64) != 0) {
    std::perror("bench_peer_tcp");
    return 1;
  }
  while (true) {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // fd and request are copied because the thread outlives this pass of the loop; READY can be a
    // reference because main never leaves the loop.
    std::thread([fd, request, &READY] {
      std::string buf(request, '\0');
      while (true) {
        // TCP may deliver one request in several pieces, so bytes are counted until the full size
        // is in.
        for (std::size_t got = 0; got < request;) {
          const ssize_t k = ::recv(fd, buf.data() + got, request - got, 0);
          if (k <= 0) {
            ::close(fd);
            return;
          }
          got += static_cast<std::size_t>(k);
        }
        if (::send(fd, READY.data(), READY.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(fd);
    }).detach();
  }
}
