#include "chat/tcp_connection.h"

#include <system_error>

#include "chat/log.h"
#include "chat/payload.h"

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

// Within a frame every read must bring something before the stall limit; once a counted payload
// has had its first stall limit, it must also have kept up MIN_PAYLOAD_RATE since its reading
// began, so a peer that trickles a byte now and then cannot keep its share of the payload budget.
std::optional<TcpConnection::Clock::time_point> TcpConnection::frame_deadline() const {
  if (!arriving_) return deadline_;
  auto limit = Clock::now() + stall_limit_;
  if (payload_from_) {
    const auto owed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(payload_got_ + 1) / MIN_PAYLOAD_RATE));
    limit = std::min(limit, *payload_from_ + stall_limit_ + owed);
  }
  return limit;
}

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
  if (writer_.joinable()) {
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
// in its queue for the writer. The handshake's timed reads and the evictable ones left the socket
// non-blocking, so each read would first meet "would block" and a poll: blocking again, a read is
// one system call.
void TcpConnection::token_accepted() {
  if (stage_ == Slots::Stage::SPOKEN) return;
  stage_ = Slots::Stage::SPOKEN;
  std::error_code ignored;
  socket_.native_non_blocking(false, ignored);
  native_ = static_cast<NativeSocket>(socket_.native_handle());
  try {
    writer_ = std::thread([this] { write_queued(); });
    outgoing_memory().join(*this);
  } catch (const std::system_error&) {
    // No thread for a writer: this chat's answers go out from its own thread, as before a token.
  }
}

bool TcpConnection::gone() { return ended_ || evicted_; }

// Only a chat that has spoken has its socket's handle at hand; an ended one reads its end at once.
bool TcpConnection::readable_within(std::chrono::milliseconds limit) {
  if (ended_ || evicted_) return true;
  return stage_ == Slots::Stage::SPOKEN && orvane::chat::readable_within(native_, limit);
}

// Nothing waits or is being sent: what the socket takes now goes from this thread, without waking
// the writer. Only what would block is queued, in order, and counted against the chat's bound and
// all chats' bound.
void TcpConnection::queue_or_send(std::string_view bytes) {
  std::size_t added = 0;
  bool overflow = false;
  bool failed = false;
  {
    std::lock_guard lock(out_mu_);
    if (ended_) throw std::system_error(asio::error::connection_aborted);
    if (out_.empty()) {
      try {
        bytes.remove_prefix(send_within(native_, bytes, std::chrono::milliseconds(0)));
      } catch (const std::system_error&) {
        failed = true;
      }
      if (bytes.empty()) return;
    }
    // One message larger than the bound still goes out when nothing waits before it.
    overflow = !out_.empty() && out_.spent() + out_.cost_of(bytes) > queue_limit_;
    if (!overflow && !failed) added = out_.push(bytes);
  }
  if (failed || overflow) {
    end_stream(failed ? nullptr : "  chat not reading: ");
    throw std::system_error(asio::error::connection_aborted);
  }
  out_cv_.notify_one();
  // Past the bound of all chats this chat itself may be the one ended.
  if (added > 0) outgoing_memory().add(added);
}

// The writer: sends the queue in order until the connection closes, a block at a time. Nothing it
// waits for holds anything a job needs; a chat that takes no byte for the stall limit is ended.
void TcpConnection::write_queued() {
  for (;;) {
    std::string_view block;
    {
      std::unique_lock lock(out_mu_);
      out_cv_.wait(lock, [&] { return !out_.empty() || out_closing_ || ended_; });
      if (ended_ || out_.empty()) return;
      block = out_.front();
      sending_ = true;
    }
    std::size_t sent = 0;
    const char* why = "";
    try {
      while (sent < block.size()) {
        const std::size_t n = send_within(native_, block.substr(sent), stall_limit_);
        if (n == 0) {
          why = "  chat not reading: ";
          break;
        }
        sent += n;
      }
    } catch (const std::system_error&) {
      why = nullptr;
    }
    std::size_t freed = 0;
    {
      std::lock_guard lock(out_mu_);
      sending_ = false;
      freed = ended_ ? out_.clear(false) : out_.pop_sent(sent);
    }
    outgoing_memory().release(freed);
    if (!why || *why) {
      end_stream(why);
      return;
    }
  }
}

// Gives the chat up from the writer's side: what is queued is dropped (a block being sent once
// its send returns), and the stream is shut down, so the connection's own thread meets its end at
// its next read (or in the read it waits in) and logs the chat as closed.
void TcpConnection::end_stream(const char* why) noexcept {
  if (ended_.exchange(true)) return;
  if (why) log_line(why + peer_);
  std::size_t freed = 0;
  {
    std::lock_guard lock(out_mu_);
    freed = out_.clear(sending_);
  }
  outgoing_memory().release(freed);
  out_cv_.notify_all();
  shut_down(native_);
}

std::size_t TcpConnection::queued() const { return ended_ ? 0 : out_.spent(); }

void TcpConnection::end_not_reading() noexcept { end_stream("  chat not reading: "); }

// Lets the writer send what is queued (each send bounded by the stall limit) and waits for it.
// The chat leaves the bound of all chats before its socket closes, so it is never shut down after.
void TcpConnection::stop_writer() noexcept {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(out_mu_);
    out_closing_ = true;
  }
  out_cv_.notify_all();
  writer_.join();
  outgoing_memory().leave(*this);
  std::size_t freed = 0;
  {
    std::lock_guard lock(out_mu_);
    freed = out_.clear(false);
  }
  outgoing_memory().release(freed);
}

// Payloads outside the budget hold no share that others wait for: for them the stall limit alone
// applies.
void TcpConnection::payload_begins(std::uint64_t size) {
  if (size < UNCOUNTED_PAYLOAD) return;
  payload_from_ = Clock::now();
  payload_got_ = 0;
}

void TcpConnection::frame_arriving(bool arriving) {
  arriving_ = arriving;
  payload_from_.reset();
  since_ = Clock::now();
  if (stage_ != Slots::Stage::SPOKEN) {
    stage_ = arriving ? Slots::Stage::ARRIVING : Slots::Stage::IDLE;
  } else if (!arriving && restore_blocking_) {
    // The frame's timed reads left the socket non-blocking; reads between frames block again.
    restore_blocking_ = false;
    std::error_code ignored;
    socket_.native_non_blocking(false, ignored);
  }
}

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
