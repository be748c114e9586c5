// The listener and the TCP form of a chat connection.
#include "chat/server.h"

#include <asio.hpp>
#include <atomic>
#include <string>
#include <thread>

#include "chat/builder_kinds.h"
#include "chat/failure_text.h"
#include "chat/file_limit.h"
#include "chat/interrupt.h"
#include "chat/log.h"
#include "chat/protocol.h"
#include "chat/slots.h"
#include "common/console.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#endif

namespace orvane::chat {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// A network failure as the user reads it, in the system's own words.
std::system_error network_error(std::error_code ec, const char* what) {
  return std::system_error(worded(ec), what);
}

// Builders run as child processes; they must not inherit the listener or a chat socket.
template <typename Socket>
void keep_from_children(Socket& s) {
#ifndef _WIN32
  ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
#else
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(s.native_handle())),
                       HANDLE_FLAG_INHERIT, 0);
#endif
}

// One accepted stream with an io_context of its own, so a read can wait against a deadline and
// the listener can cancel it.
// Every socket object made on that context, moved-from ones included, still reaches it when
// destroyed (on Windows it unlinks itself there), so the context is shared by all of them and
// goes last.
using SharedContext = std::shared_ptr<asio::io_context>;

// Bytes a refused peer may still send, and for how long, before its connection is closed: its
// request is read and dropped so that closing does not reset the connection before the 503 is
// read.
constexpr std::size_t REFUSED_DRAIN = 64 * 1024;
constexpr std::chrono::seconds REFUSED_LINGER{2};

class TcpConnection final : public Connection, public Slots::Holder {
 public:
  TcpConnection(SharedContext ioc, tcp::socket&& socket, Clock::time_point deadline,
                std::chrono::milliseconds stall_limit)
      : ioc_(std::move(ioc)),
        socket_(std::move(socket)),
        deadline_(deadline),
        stall_limit_(stall_limit) {
    std::error_code ec;
    const auto ep = socket_.remote_endpoint(ec);
    peer_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  std::size_t read_some(char* buf, std::size_t n) override {
    std::error_code ec;
    std::size_t got = 0;
    if (stage_ == Slots::Stage::SPOKEN && !arriving_) {
      if (evicted_) throw std::system_error(asio::error::connection_aborted);
      got = socket_.read_some(asio::buffer(buf, n), ec);
    } else {
      // Within a frame every read must bring something before the stall limit.
      const auto limit = arriving_ ? std::optional(Clock::now() + stall_limit_) : deadline_;
      restore_blocking_ = stage_ == Slots::Stage::SPOKEN;
      got = run_evictable(
          [&](auto done) { socket_.async_read_some(asio::buffer(buf, n), std::move(done)); }, limit,
          ec);
      if (arriving_ && ec == std::errc::timed_out) log_line("  frame stalled: " + peer_);
    }
    if (ec == asio::error::eof) return 0;
    if (ec) throw std::system_error(ec);
    return got;
  }

  void write_all(std::string_view bytes) override {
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

  void close() noexcept override {
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  std::string peer() const override { return peer_; }

  void handshake_done() override {
    deadline_.reset();
    since_ = Clock::now();
    stage_ = Slots::Stage::IDLE;
  }
  // From now on reads and writes are the plain blocking calls. The handshake's timed reads and
  // the evictable ones left the socket non-blocking, so each read would first meet "would
  // block" and a poll: blocking again, a read is one system call.
  void token_accepted() override {
    if (stage_ == Slots::Stage::SPOKEN) return;
    stage_ = Slots::Stage::SPOKEN;
    std::error_code ignored;
    socket_.native_non_blocking(false, ignored);
  }

  void frame_arriving(bool arriving) override {
    arriving_ = arriving;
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

  Slots::Stage stage() const override { return stage_; }
  Clock::time_point since() const override { return since_; }

  // Its pending read or write is cancelled on its own thread, inside the context's run; one
  // started later sees the flag.
  void evict() noexcept override {
    evicted_ = true;
    try {
      asio::post(*ioc_, [this] {
        std::error_code ignored;
        socket_.cancel(ignored);
      });
    } catch (...) {
    }
  }

  // No place is free: answers 503, reads and drops what the peer still sends for a while, and
  // closes.
  void refuse_busy() noexcept {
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

 private:
  // Runs one asynchronous operation on this connection's context until it completes, the
  // deadline passes (timed_out) or the connection is evicted (connection_aborted).
  template <typename Start>
  std::size_t run_evictable(Start start, std::optional<Clock::time_point> deadline,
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

  SharedContext ioc_;  // before socket_: destroyed after it
  tcp::socket socket_;
  std::optional<Clock::time_point> deadline_;  // the handshake's, then the refused peer's
  const std::chrono::milliseconds stall_limit_;
  std::string peer_;
  std::atomic<Slots::Stage> stage_{Slots::Stage::HANDSHAKE};
  std::atomic<Clock::time_point> since_{Clock::now()};
  std::atomic<bool> evicted_{false};
  bool arriving_ = false;          // the connection's own thread only
  bool restore_blocking_ = false;  // likewise
};

// Refusals answered at once at most; beyond them a peer over the cap is closed bare.
constexpr int MAX_REFUSING = 8;

// Accept failures that say nothing about the listener: the system is short of descriptors,
// buffers or memory for now, or one pending connection failed. Accepting pauses and goes on.
bool accept_can_go_on(std::error_code ec) {
  static const std::error_code PASSING[] = {
      asio::error::no_descriptors,  // EMFILE, WSAEMFILE
      asio::error::no_buffer_space,
      asio::error::no_memory,
      asio::error::connection_aborted,
      asio::error::connection_reset,
      std::make_error_code(std::errc::too_many_files_open_in_system),
      std::make_error_code(std::errc::protocol_error),
      std::make_error_code(std::errc::operation_not_permitted),  // refused by a packet filter
  };
  for (const auto& passing : PASSING) {
    if (ec == passing || ec == passing.default_error_condition()) return true;
  }
  return false;
}

}  // namespace

struct Server::Impl {
  ServeOptions options;
  const Services* services;
  // The context of the accept in progress. An accept that never completes is destroyed with
  // `ioc`, its socket after its handler: this keeps the context until then.
  SharedContext pending_ioc;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer pause{ioc};
  bool paused = false;  // logged once until an accept succeeds again
  std::unique_ptr<InterruptWatch> interrupt;
  std::error_code failure;
  bool stopping = false;
  // Shared with the connection threads, which may outlive the server.
  std::shared_ptr<Slots> slots;
  std::shared_ptr<std::atomic<int>> refusing = std::make_shared<std::atomic<int>>(0);

  explicit Impl(ServeOptions opts)
      : options(std::move(opts)),
        services(options.services ? options.services : &default_services()),
        slots(std::make_shared<Slots>(options.max_connections)) {
    const tcp::endpoint ep(asio::ip::make_address(options.host), options.port);
    std::error_code ec;
    acceptor.open(ep.protocol(), ec);
    if (ec) throw network_error(ec, "open");
    keep_from_children(acceptor);
#ifndef _WIN32
    // A restarted bridge takes its port back while the last one's connections linger. Windows
    // allows that anyway, and there the option would let a second bridge share a port in use.
    acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    acceptor.bind(ep, ec);
    if (ec) throw network_error(ec, "bind");
    acceptor.listen(4, ec);
    if (ec) throw network_error(ec, "listen");
  }

  void close_listener() {
    stopping = true;
    std::error_code ec;
    acceptor.close(ec);
    pause.cancel();
    if (interrupt) interrupt->cancel();
  }

  void accept_next() {
    if (stopping) return;
    // The handler holds the connection's context: the socket it is given is destroyed before
    // the handler is. Making the context's reactor takes descriptors too, so it may fail as an
    // accept does.
    try {
      auto conn_ioc = std::make_shared<asio::io_context>(1);
      pending_ioc = conn_ioc;
      acceptor.async_accept(*conn_ioc, [this, conn_ioc](std::error_code ec, tcp::socket socket) {
        accepted(conn_ioc, ec, std::move(socket));
      });
    } catch (const std::system_error& e) {
      pending_ioc.reset();
      if (!accept_can_go_on(e.code())) throw;
      pause_accepting(e.code());
    }
  }

  void pause_accepting(std::error_code ec) {
    if (!paused) log_line("  accept paused: " + log_text(worded(ec).message()));
    paused = true;
    pause.expires_after(ACCEPT_PAUSE);
    pause.async_wait([this](std::error_code e) {
      if (!e) accept_next();
    });
  }

  void accepted(const SharedContext& conn_ioc, std::error_code ec, tcp::socket&& socket) {
    if (ec && !stopping && accept_can_go_on(ec)) {
      pause_accepting(ec);
      return;
    }
    if (ec) {
      if (!stopping) failure = ec;
      close_listener();
      return;
    }
    paused = false;
    keep_from_children(socket);
    // Progress lines go out back to back while the chat sends nothing: with Nagle's delay
    // each would wait for the peer's delayed acknowledgement of the one before.
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    start_connection(conn_ioc, std::move(socket));
    accept_next();
  }

  void start_connection(const SharedContext& conn_ioc, tcp::socket&& socket) {
    auto conn = std::make_shared<TcpConnection>(conn_ioc, std::move(socket),
                                                Clock::now() + options.handshake_deadline,
                                                options.stall_limit);
    if (!slots->take(*conn)) {
      refuse(std::move(conn));
      return;
    }
    try {
      std::thread([conn, slots = slots, services = services, max_frame = options.max_frame] {
        try {
          handle(*conn, *services, max_frame);
        } catch (...) {
        }
        slots->leave(*conn);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to serve it: the connection is closed with its owner.
      slots->leave(*conn);
    }
  }

  // Every place is held by a chat that has spoken: the peer is told so on a thread of its own,
  // or closed bare when too many are being told already.
  void refuse(std::shared_ptr<TcpConnection> conn) {
    if (refusing->fetch_add(1) >= MAX_REFUSING) {
      --*refusing;
      conn->close();
      return;
    }
    try {
      std::thread([conn, refusing = refusing] {
        conn->refuse_busy();
        --*refusing;
      }).detach();
    } catch (const std::system_error&) {
      --*refusing;
      conn->close();
    }
  }
};

Server::Server(ServeOptions options) {
  prepare_console();
  raise_file_limit();
  impl_ = std::make_unique<Impl>(std::move(options));
}

Server::~Server() = default;

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t Server::connections() const { return impl_->slots->size(); }

void Server::run() {
  std::string kinds;
  for (const auto& b : BUILDERS) kinds += (kinds.empty() ? "" : ", ") + std::string(b.kind);
  log_line("Orvane Demo bridge \u2014 ws://" + impl_->options.host + ":" + std::to_string(port()));
  log_line("Builders: " + kinds);
  log_line("Waiting for the Orvane chat to connect\u2026 (Ctrl+C to stop)");

  if (impl_->options.stop_on_interrupt) {
    impl_->interrupt = std::make_unique<InterruptWatch>(impl_->ioc, [this] {
      log_line("\nbye");
      impl_->close_listener();
    });
  }
  impl_->accept_next();
  impl_->ioc.run();
  impl_->close_listener();
  if (impl_->failure) throw network_error(impl_->failure, "accept");
}

void Server::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->close_listener(); });
}

void serve(const ServeOptions& options) { Server(options).run(); }

}  // namespace orvane::chat
