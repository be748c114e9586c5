// The wait for resting chats on Linux: one epoll set, level-triggered, so a stream that still
// has bytes after its chat was served is reported again. Chats are added from their own threads
// straight into the set.
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "net/resting_watch.h"

namespace orvane::chat {

namespace {

constexpr int MOST_AT_ONCE = 64;

}  // namespace

struct RestWatch::Impl {
  int set = -1;
  epoll_event events[MOST_AT_ONCE];
};

RestWatch::RestWatch() : impl_(std::make_unique<Impl>()) {
  impl_->set = ::epoll_create1(EPOLL_CLOEXEC);
  if (impl_->set < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
}

RestWatch::~RestWatch() { ::close(impl_->set); }

bool RestWatch::watch(RestingChat* c) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = c;
  return ::epoll_ctl(impl_->set, EPOLL_CTL_ADD, static_cast<int>(c->socket), &ev) == 0;
}

void RestWatch::unwatch(RestingChat* c) {
  epoll_event ev{};  // older kernels want one even for a removal
  ::epoll_ctl(impl_->set, EPOLL_CTL_DEL, static_cast<int>(c->socket), &ev);
}

void RestWatch::wait(std::vector<RestingChat*>& ready) {
  int n = -1;
  do {
    n = ::epoll_wait(impl_->set, impl_->events, MOST_AT_ONCE, -1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw std::system_error(errno, std::generic_category(), "epoll_wait");
  for (int i = 0; i < n; ++i) ready.push_back(static_cast<RestingChat*>(impl_->events[i].data.ptr));
}

}  // namespace orvane::chat
