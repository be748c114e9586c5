/*
 * Runs a one-client TCP server on a loopback port: a background thread records each line it
 * receives and answers it with the next scripted reply. The constructor is already listening when
 * it starts that thread, so a client can connect as soon as the object exists. The recorded lines
 * are shared between the thread and callers of lines() under mu_.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::builders::test {

ScriptedPeer::ScriptedPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, which getsockname reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 1) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("scripted peer cannot listen");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  // Closed only after the join, since serve() polls and accepts on this descriptor.
  close(listen_fd_);
}

std::vector<std::string> ScriptedPeer::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

void ScriptedPeer::serve() {
  // Gives up after 10 s without a client or without data, so a broken test cannot hang.
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0 || !(p.revents & POLLIN)) return;
  const int fd = accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return;
  std::string buf;
  std::size_t next = 0;
  char chunk[4096];
  for (;;) {
    pollfd c{fd, POLLIN, 0};
    if (poll(&c, 1, 10000) <= 0) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t pos;
    // One recv may bring several lines or part of one; an unfinished line stays in buf for the
    // next read.
    while ((pos = buf.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(buf.substr(0, pos));
      }
      buf.erase(0, pos + 1);
      // Once the script runs out, each further line is answered with {}.
      const std::string reply = (next < replies_.size() ? replies_[next++] : "{}") + "\n";
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  close(fd);
}

}  // namespace orvane::builders::test
