// The TCP form of a chat connection: one accepted stream with an io_context of its own, so a
// read can wait against a deadline and the listener can cancel it from its own thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "chat/connection.h"
#include "chat/slots.h"

namespace orvane::chat {

// Every socket object made on a connection's context, moved-from ones included, still reaches it
// when destroyed (on Windows it unlinks itself there), so the context is shared by all of them
// and goes last.
using SharedContext = std::shared_ptr<asio::io_context>;

class TcpConnection final : public Connection, public Slots::Holder {
 public:
  using Clock = Slots::Clock;

  // `deadline` bounds the handshake; within a frame each read must bring something within
  // `stall_limit`.
  TcpConnection(SharedContext ioc, asio::ip::tcp::socket&& socket, Clock::time_point deadline,
                std::chrono::milliseconds stall_limit);

  std::size_t read_some(char* buf, std::size_t n) override;
  void write_all(std::string_view bytes) override;
  void close() noexcept override;
  std::string peer() const override { return peer_; }
  unsigned short local_port() const override { return local_port_; }
  void handshake_done() override;
  void token_accepted() override;
  void frame_arriving(bool arriving) override;

  Slots::Stage stage() const override { return stage_; }
  Clock::time_point since() const override { return since_; }
  void evict() noexcept override;

  // No place is free: answers 503, reads and drops what the peer still sends for a while, and
  // closes.
  void refuse_busy() noexcept;

 private:
  template <typename Start>
  std::size_t run_evictable(Start start, std::optional<Clock::time_point> deadline,
                            std::error_code& ec);

  SharedContext ioc_;  // before socket_: destroyed after it
  asio::ip::tcp::socket socket_;
  std::optional<Clock::time_point> deadline_;  // the handshake's, then the refused peer's
  const std::chrono::milliseconds stall_limit_;
  std::string peer_;
  unsigned short local_port_ = 0;
  std::atomic<Slots::Stage> stage_{Slots::Stage::HANDSHAKE};
  std::atomic<Clock::time_point> since_{Clock::now()};
  std::atomic<bool> evicted_{false};
  bool arriving_ = false;          // the connection's own thread only
  bool restore_blocking_ = false;  // likewise
};

}  // namespace orvane::chat
