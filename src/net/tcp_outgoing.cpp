// A chat connection's outgoing queue, from the chat's first message with the token on, and its
// writer: what the socket takes at once goes from the answering thread, the rest waits for the
// writer, which starts with the first bytes that wait.
#include <system_error>

#include "net/log.h"
#include "net/tcp_connection.h"

namespace orvane::chat {

// Nothing waits or is being sent: what the socket takes now goes from this thread, without waking
// the writer. Only what would block is queued, in order, and counted against the chat's bound and
// all chats' bound.
void TcpConnection::queue_or_send(std::string_view bytes) {
  std::size_t added = 0;
  bool overflow = false;
  bool failed = false;
  {
    std::lock_guard lock(out_mu_);
    if (ended_ || out_closing_) throw std::system_error(asio::error::connection_aborted);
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
    // The writer starts with the first bytes that wait, so a chat that reads what it is sent
    // holds no thread for it. Without a thread to send them the chat cannot be answered.
    if (!overflow && !failed && !writer_.joinable() && !out_closing_) {
      try {
        writer_ = std::thread([this] { write_queued(); });
      } catch (const std::system_error&) {
        failed = true;
      }
    }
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
  if (!counted_) return;
  std::thread writer;
  {
    std::lock_guard lock(out_mu_);
    out_closing_ = true;
    writer = std::move(writer_);
  }
  out_cv_.notify_all();
  if (writer.joinable()) writer.join();
  outgoing_memory().leave(*this);
  counted_ = false;
  std::size_t freed = 0;
  {
    std::lock_guard lock(out_mu_);
    freed = out_.clear(false);
  }
  outgoing_memory().release(freed);
}

}  // namespace orvane::chat
