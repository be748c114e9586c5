// The TCP form of a chat connection: one accepted stream with an io_context of its own, so a
// read can wait against a deadline and the listener can cancel it from its own thread.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "net/connection.h"
#include "net/out_queue.h"
#include "net/slots.h"
#include "net/stream_io.h"

namespace orvane::chat {

// Every socket object made on a connection's context, moved-from ones included, still reaches it
// when destroyed (on Windows it unlinks itself there), so the context is shared by all of them
// and goes last.
using SharedContext = std::shared_ptr<asio::io_context>;

// The least a payload that holds a share of the payload budget must average, in bytes a second,
// once it has had its first stall limit. A peer on loopback sends hundreds of megabytes a second.
inline constexpr double MIN_PAYLOAD_RATE = 64 * 1024;

class TcpConnection final : public Connection,
                            public Slots::Holder,
                            public OutgoingMemory::Holder,
                            public Claimant {
 public:
  using Clock = Slots::Clock;

  // `deadline` bounds the handshake; within a frame each read must bring something within
  // `stall_limit`, and after its first `stall_limit` a payload must keep up MIN_PAYLOAD_RATE. Once
  // the chat has spoken, what goes to it is sent at once from the caller's thread while nothing
  // waits and the socket takes it; what would block waits in a queue that a writer of its own
  // sends, which may take `queue_limit` bytes of memory, and all chats' queues OUTGOING_BUDGET. A
  // chat that takes nothing for `stall_limit`, or lets its queue outgrow its bound, is ended, and
  // so is the chat with the most queued when all together outgrow theirs.
  TcpConnection(SharedContext ioc, asio::ip::tcp::socket&& socket, Clock::time_point deadline,
                std::chrono::milliseconds stall_limit, std::size_t queue_limit);
  ~TcpConnection() override;

  std::size_t read_some(char* buf, std::size_t n) override;
  void write_all(std::string_view bytes) override;
  void close() noexcept override;
  std::string peer() const override { return peer_; }
  unsigned short local_port() const override { return local_port_; }
  void handshake_done() override;
  void token_accepted() override;
  void frame_arriving(bool arriving) override;
  void payload_begins(std::uint64_t size) override;
  bool gone() override;
  bool readable_within(std::chrono::milliseconds limit) override;
  std::optional<std::size_t> read_arrived(char* buf, std::size_t n) override;
  bool can_rest() override;
  void rest(std::unique_ptr<Resting> chat) override { resting_ = std::move(chat); }

  // The chat its handler left resting, if it did; nothing after the first call.
  std::unique_ptr<Resting> take_rest() { return std::move(resting_); }
  // The socket's handle, once the chat has spoken.
  NativeSocket native() const { return native_; }

  Slots::Stage stage() const override { return stage_; }
  Clock::time_point since() const override { return since_; }
  void evict() noexcept override;

  // Trusted once it has shown the token; abandoned once it lost its place.
  const Claimant* claimant() const override { return this; }
  bool trusted() const override { return stage_ == Slots::Stage::SPOKEN; }
  bool abandoned() const override { return evicted_; }

  std::size_t queued() const override;
  void end_not_reading() noexcept override;

  // No place is free: answers 503, reads and drops what the peer still sends for a while, and
  // closes.
  void refuse_busy() noexcept;

 private:
  template <typename Start>
  std::size_t run_evictable(Start start, std::optional<Clock::time_point> deadline,
                            std::error_code& ec);
  std::optional<Clock::time_point> frame_deadline() const;
  void queue_or_send(std::string_view bytes);
  void write_queued();
  void end_stream(const char* why) noexcept;
  void stop_writer() noexcept;

  SharedContext ioc_;  // before socket_: destroyed after it
  asio::ip::tcp::socket socket_;
  std::optional<Clock::time_point> deadline_;  // the handshake's, then the refused peer's
  const std::chrono::milliseconds stall_limit_;
  std::string peer_;
  unsigned short local_port_ = 0;
  std::atomic<Slots::Stage> stage_{Slots::Stage::HANDSHAKE};
  std::atomic<Clock::time_point> since_{Clock::now()};
  std::atomic<bool> evicted_{false};
  bool arriving_ = false;                          // the connection's own thread only
  bool restore_blocking_ = false;                  // likewise
  std::optional<Clock::time_point> payload_from_;  // likewise: when the payload's reading began
  std::uint64_t payload_got_ = 0;                  // likewise: its bytes read since

  // The outgoing queue, from the chat's first message with the token on, and its writer, from the
  // first bytes that wait in it.
  const std::size_t queue_limit_;
  bool counted_ = false;  // in the bound of all chats; set and cleared on the connection's thread
  NativeSocket native_ = 0;  // set before the writer starts; the socket's handle never changes
  std::mutex out_mu_;
  std::condition_variable out_cv_;
  OutQueue out_;
  bool sending_ = false;            // the writer sends the queue's front, outside the lock
  bool out_closing_ = false;        // send what is queued, then stop; take nothing more
  std::atomic<bool> ended_{false};  // the writer gave the chat up: its stream is shut down
  std::thread writer_;              // under out_mu_

  std::unique_ptr<Resting> resting_;  // the handler's thread only
};

}  // namespace orvane::chat
