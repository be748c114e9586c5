// The listener: it accepts, keeps the places and starts a thread per chat.
#include "net/server.h"

#include <asio.hpp>
#include <atomic>
#include <string>
#include <thread>

#include "common/console.h"
#include "net/failure_text.h"
#include "net/file_limit.h"
#include "net/interrupt.h"
#include "net/log.h"
#include "net/resting.h"
#include "net/slots.h"
#include "net/tcp_connection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace orvane::chat {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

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
  SpareDescriptor spare;

  explicit Impl(ServeOptions opts)
      : options(std::move(opts)),
        slots(std::make_shared<Slots>(places_within(file_limit(), options.max_connections))) {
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
    // The system's usual queue: a burst of connections waits there for its accept instead of
    // being dropped, and a dropped attempt costs its peer a second before it tries again.
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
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
    spare.take();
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

  // Out of descriptors with a peer waiting: the spare makes room to accept it, so it takes an idle
  // connection's place (or is told the bridge is busy) instead of waiting for one to go.
  bool accept_with_spare(const SharedContext& conn_ioc, std::error_code ec) {
    const bool no_descriptors =
        ec == asio::error::no_descriptors ||
        ec == std::make_error_code(std::errc::too_many_files_open_in_system);
    if (!no_descriptors || !spare.held()) return false;
    spare.release();
    tcp::socket socket(*conn_ioc);
    std::error_code e;
    acceptor.non_blocking(true, e);  // the peer that failed may have gone meanwhile
    acceptor.accept(socket, e);
    std::error_code ignored;
    acceptor.non_blocking(false, ignored);
    if (!e) {
      log_line("  out of descriptors: the spare one takes the waiting peer");
      keep_from_children(socket);
      socket.set_option(tcp::no_delay(true), ignored);
      start_connection(conn_ioc, std::move(socket));
    }
    spare.take();  // fails while the freed place's descriptors are still open: tried again later
    return !e;
  }

  void accepted(const SharedContext& conn_ioc, std::error_code ec, tcp::socket&& socket) {
    if (ec && !stopping && accept_with_spare(conn_ioc, ec)) {
      pause_accepting(ec);
      return;
    }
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
                                                options.stall_limit, options.send_queue_limit);
    if (!slots->take(*conn)) {
      refuse(std::move(conn));
      return;
    }
    try {
      std::thread([conn, slots = slots, handler = options.handler] {
        try {
          handler(*conn);
        } catch (...) {
        }
        if (auto chat = conn->take_rest()) {
          Slots::Holder& holder = *conn;
          rest(conn, conn->native(), std::move(chat), [slots, &holder] { slots->leave(holder); });
          return;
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
  start_resting_loop();
  impl_ = std::make_unique<Impl>(std::move(options));
}

Server::~Server() = default;

unsigned short Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t Server::connections() const { return impl_->slots->size(); }

void Server::run() {
  if (impl_->options.banner) {
    impl_->options.banner("ws://" + impl_->options.host + ":" + std::to_string(port()));
  }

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
