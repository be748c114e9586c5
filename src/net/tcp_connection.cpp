// A chat connection's socket with its deadlines, eviction, and the refusal of a peer no place is
// left for. Its outgoing queue and writer are in tcp_outgoing.cpp, its stall watch in
// tcp_stall_watch.cpp.
#include "net/tcp_connection.h"

#include <system_error>

#include "net/log.h"
#include "net/payload.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace orvane::chat {

namespace {

using asio::ip::tcp;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// Bytes a refused peer may still send, and for how long, before its connection is closed: its
// request is read and dropped so that closing does not reset the connection before the 503 is
// read.
constexpr std::size_t REFUSED_DRAIN = 64 * 1024;
constexpr std::chrono::seconds REFUSED_LINGER{2};

}  // namespace

TcpConnection::TcpConnection(SharedContext ioc, tcp::socket&& socket, Clock::time_point deadline,
                             std::chrono::milliseconds stall_limit, std::size_t queue_limit)
    : ioc_(std::move(ioc)),
      socket_(std::move(socket)),
      deadline_(deadline),
      stall_limit_(stall_limit),
      queue_limit_(queue_limit) {
  std::error_code ec;
  const auto ep = socket_.remote_endpoint(ec);
  peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
  const auto local = socket_.local_endpoint(ec);
  if (!ec) local_port_ = local.port();
}

TcpConnection::~TcpConnection() { stop_writer(); }

std::size_t TcpConnection::read_some(char* buf, std::size_t n) {
  std::error_code ec;
  std::size_t got = 0;
  if (stage_ == Slots::Stage::SPOKEN && !arriving_) {
    if (evicted_ || ended_) throw std::system_error(asio::error::connection_aborted);
    got = socket_.read_some(asio::buffer(buf, n), ec);
  } else {
    restore_blocking_ = stage_ == Slots::Stage::SPOKEN;
    got = run_evictable(
        [&](auto done) { socket_.async_read_some(asio::buffer(buf, n), std::move(done)); },
        frame_deadline(), ec);
    if (arriving_ && ec == std::errc::timed_out) log_line("  frame stalled: " + peer_);
    if (payload_from_) payload_got_ += got;
  }
  if (ec == asio::error::eof) return 0;
  if (ec) throw std::system_error(ec);
  return got;
}

void TcpConnection::write_all(std::string_view bytes) {
  if (counted_) {
    queue_or_send(bytes);
    return;
  }
  if (stage_ != Slots::Stage::SPOKEN) {
    std::error_code ec;
    run_evictable(
        [&](auto done) {
          asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), std::move(done));
        },
        deadline_, ec);
    if (ec) throw std::system_error(ec);
    return;
  }
  if (evicted_) throw std::system_error(asio::error::connection_aborted);
  while (!bytes.empty()) {
    const std::size_t n = socket_.send(asio::buffer(bytes.data(), bytes.size()), SEND_FLAGS);
    bytes.remove_prefix(n);
  }
}

void TcpConnection::close() noexcept {
  stop_writer();
  std::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void TcpConnection::handshake_done() {
  deadline_.reset();
  since_ = Clock::now();
  stage_ = Slots::Stage::IDLE;
}

// From now on reads are the plain blocking calls, and what goes to the chat and would block waits
// in its queue for a writer, counted against the chats' bounds. The handshake's timed reads and
// the evictable ones left the socket non-blocking, so each read would first meet "would block"
// and a poll: blocking again, a read is one system call.
void TcpConnection::token_accepted() {
  if (stage_ == Slots::Stage::SPOKEN) return;
  stage_ = Slots::Stage::SPOKEN;
  std::error_code ignored;
  socket_.native_non_blocking(false, ignored);
  native_ = static_cast<NativeSocket>(socket_.native_handle());
  try {
    outgoing_memory().join(*this);
    counted_ = true;
  } catch (const std::bad_alloc&) {
    // Not counted: this chat's answers go out from its own thread, as before a token.
  }
}

bool TcpConnection::gone() { return ended_ || evicted_; }

// Only a chat that has spoken has its socket's handle at hand; an ended one reads its end at once.
bool TcpConnection::readable_within(std::chrono::milliseconds limit) {
  if (ended_ || evicted_) return true;
  return stage_ == Slots::Stage::SPOKEN && orvane::chat::readable_within(native_, limit);
}

std::optional<std::size_t> TcpConnection::read_arrived(char* buf, std::size_t n) {
  if (evicted_ || ended_) throw std::system_error(asio::error::connection_aborted);
  return receive_now(native_, buf, n);
}

// Only a chat that has spoken is counted, and it is never evicted; once its answers go through its
// queue nothing it is sent waits for it to read.
bool TcpConnection::can_rest() { return counted_ && !arriving_ && !gone(); }

// Its pending read or write is cancelled on its own thread, inside the context's run; one started
// later sees the flag.
void TcpConnection::evict() noexcept {
  evicted_ = true;
  // One waiting for room in the payload budget gives its wait up, and then its descriptor.
  try {
    payload_budget().wake();
  } catch (...) {
  }
  try {
    asio::post(*ioc_, [this] {
      std::error_code ignored;
      socket_.cancel(ignored);
    });
  } catch (...) {
  }
}

void TcpConnection::refuse_busy() noexcept {
  try {
    write_all("HTTP/1.1 503 Service Unavailable\r\n\r\n");
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    deadline_ = Clock::now() + REFUSED_LINGER;
    char buf[4096];
    std::size_t drained = 0;
    while (drained < REFUSED_DRAIN) {
      const std::size_t n = read_some(buf, sizeof buf);
      if (n == 0) break;
      drained += n;
    }
  } catch (...) {
  }
  close();
}

// Runs one asynchronous operation on this connection's context until it completes, the deadline
// passes (timed_out) or the connection is evicted (connection_aborted).
template <typename Start>
std::size_t TcpConnection::run_evictable(Start start, std::optional<Clock::time_point> deadline,
                                         std::error_code& ec) {
  if (evicted_) {
    ec = asio::error::connection_aborted;
    return 0;
  }
  std::size_t got = 0;
  bool done = false;
  start([&](std::error_code e, std::size_t k) {
    ec = e;
    got = k;
    done = true;
  });
  ioc_->restart();
  if (deadline) {
    const auto now = Clock::now();
    if (*deadline > now) ioc_->run_for(*deadline - now);
  } else {
    ioc_->run();
  }
  if (!done) {
    std::error_code ignored;
    socket_.cancel(ignored);
    ioc_->restart();
    ioc_->run();
    if (ec == asio::error::operation_aborted) ec = std::make_error_code(std::errc::timed_out);
  } else if (ec == asio::error::operation_aborted) {
    ec = asio::error::connection_aborted;
  }
  return got;
}

}  // namespace orvane::chat
