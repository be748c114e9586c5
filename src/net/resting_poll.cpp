// The wait for resting chats where there is no epoll (macOS, Windows): a poll over the watched
// streams, at most the listener's places, and a loopback datagram socket that chats added from
// other threads send a byte to, so the poll begins again with them in it.
#include <asio.hpp>
#include <mutex>
#include <system_error>

#include "net/resting_watch.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace orvane::chat {

namespace {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
using PollSocket = SOCKET;
constexpr short READABLE = POLLRDNORM;
int poll_all(PollFd* fds, std::size_t n) { return WSAPoll(fds, static_cast<ULONG>(n), -1); }
#else
using PollFd = pollfd;
using PollSocket = int;
constexpr short READABLE = POLLIN;
int poll_all(PollFd* fds, std::size_t n) { return ::poll(fds, static_cast<nfds_t>(n), -1); }
#endif

}  // namespace

struct RestWatch::Impl {
  asio::io_context ioc;  // the wake socket's; never run
  asio::ip::udp::socket wake{ioc};
  std::mutex mu;
  std::vector<RestingChat*> incoming;  // added since the last wait began
  std::vector<RestingChat*> watched;   // the loop's thread only
  std::vector<PollFd> fds;             // likewise
};

RestWatch::RestWatch() : impl_(std::make_unique<Impl>()) {
  auto& wake = impl_->wake;
  wake.open(asio::ip::udp::v4());
  wake.bind({asio::ip::address_v4::loopback(), 0});
  wake.connect(wake.local_endpoint());
  wake.non_blocking(true);
}

RestWatch::~RestWatch() = default;

bool RestWatch::watch(RestingChat* c) {
  try {
    std::lock_guard lock(impl_->mu);
    impl_->incoming.push_back(c);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A full queue of the wake socket already holds a wake.
  const char byte = 0;
  std::error_code ignored;
  impl_->wake.send(asio::buffer(&byte, 1), 0, ignored);
  return true;
}

void RestWatch::unwatch(RestingChat* c) {
  auto& watched = impl_->watched;
  for (auto it = watched.begin(); it != watched.end(); ++it) {
    if (*it == c) {
      watched.erase(it);
      return;
    }
  }
}

void RestWatch::wait(std::vector<RestingChat*>& ready) {
  auto& watched = impl_->watched;
  {
    std::lock_guard lock(impl_->mu);
    watched.insert(watched.end(), impl_->incoming.begin(), impl_->incoming.end());
    impl_->incoming.clear();
  }
  auto& fds = impl_->fds;
  fds.clear();
  fds.push_back(PollFd{static_cast<PollSocket>(impl_->wake.native_handle()), READABLE, 0});
  for (RestingChat* c : watched)
    fds.push_back(PollFd{static_cast<PollSocket>(c->socket), READABLE, 0});
  if (poll_all(fds.data(), fds.size()) < 0) return;  // interrupted, or to be looked at again
  if (fds[0].revents != 0) {
    char drain[64];
    std::error_code ec;
    while (!ec) impl_->wake.receive(asio::buffer(drain), 0, ec);
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) ready.push_back(watched[i - 1]);
  }
}

}  // namespace orvane::chat
