// A chat connection's stall watch: within a frame every read must bring something before the
// stall limit, and a counted payload must keep up its least pace.
#include <algorithm>

#include "net/payload.h"
#include "net/tcp_connection.h"

namespace orvane::chat {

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

}  // namespace orvane::chat
