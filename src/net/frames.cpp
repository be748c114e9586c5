#include "net/frames.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace orvane::chat {

namespace {

// Byte i is XORed with key byte i mod 4; eight bytes at a time, as uploads run to megabytes.
void unmask(char* bytes, std::size_t n, const char* key) {
  unsigned char wide[8];
  for (int i = 0; i < 8; ++i) wide[i] = static_cast<unsigned char>(key[i % 4]);
  std::uint64_t mask;
  std::memcpy(&mask, wide, 8);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    word ^= mask;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < n; ++i) bytes[i] ^= key[i % 4];
}

// The read-ahead buffer of a buffered reader, and the larger one it takes while a counted message
// arrives in fragments: browsers send those as frames of some 64 KiB, and reading ahead further
// takes many of them in one read instead of two reads each.
constexpr std::size_t READ_AHEAD = 16 * 1024;
constexpr std::size_t FRAGMENTS_READ_AHEAD = 512 * 1024;

}  // namespace

FrameReader::FrameReader(Connection& conn, std::uint64_t max_payload, PayloadBudget* budget,
                         bool buffered)
    : conn_(conn), max_payload_(max_payload), budget_(budget) {
  if (buffered) buffer_.resize(READ_AHEAD);
}

bool FrameReader::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    if (at_ < end_) {
      const std::size_t k = std::min(n, end_ - at_);
      std::memcpy(out, buffer_.data() + at_, k);
      at_ += k;
      out += k;
      n -= k;
    } else if (n >= buffer_.size()) {
      // Large reads go straight to their destination.
      const std::size_t k = conn_.read_some(out, n);
      if (k == 0) return false;
      out += k;
      n -= k;
    } else {
      const std::size_t k = conn_.read_some(buffer_.data(), buffer_.size());
      if (k == 0) return false;
      at_ = 0;
      end_ = k;
    }
  }
  return true;
}

// Reads a fragment's payload onto the end of the unfinished message and unmasks it there.
bool FrameReader::read_fragment(std::uint64_t len, bool masked, const char* key) {
  const bool counted = message_.counted();
  char* at =
      message_.extend(static_cast<std::size_t>(len), max_payload_, budget_, conn_.claimant());
  // The whole message keeps the least rate from when it took its share of the budget.
  if (!counted && message_.counted()) {
    conn_.payload_begins(max_payload_);
    if (!buffer_.empty()) buffer_.resize(FRAGMENTS_READ_AHEAD);
  }
  if (!read_exact(at, static_cast<std::size_t>(len))) return false;
  if (masked) unmask(at, static_cast<std::size_t>(len), key);
  return true;
}

std::optional<Frame> FrameReader::next() {
  for (;;) {
    if (buffer_.size() > READ_AHEAD && at_ == end_ && message_op_ < 0) {
      buffer_ = std::string(READ_AHEAD, '\0');  // the large one is given back
      at_ = end_ = 0;
    }
    unsigned char head[2];
    if (!read_exact(reinterpret_cast<char*>(head), 1)) return std::nullopt;
    // From its first byte on, a frame is arriving until its payload is whole, and a message
    // until its last fragment is; a failure ends the connection, which then has nothing arriving.
    const bool in_message = message_op_ >= 0;
    if (!in_message) conn_.frame_arriving(true);
    if (!read_exact(reinterpret_cast<char*>(head) + 1, 1)) return std::nullopt;
    const int opcode = head[0] & 0x0F;
    const bool fin = (head[0] & FIN) != 0;
    const bool masked = (head[1] & 0x80) != 0;
    std::uint64_t len = head[1] & 0x7F;
    if (len == 126 || len == 127) {
      unsigned char ext[8];
      const std::size_t n = len == 126 ? 2 : 8;
      if (!read_exact(reinterpret_cast<char*>(ext), n)) return std::nullopt;
      len = 0;
      for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
    }
    const bool starts = opcode == TEXT || opcode == BINARY;
    if (in_message && starts) {
      throw std::system_error(std::make_error_code(std::errc::protocol_error));
    }
    const bool fragment = (in_message && opcode == CONTINUATION) || (starts && !fin);
    const std::uint64_t before = fragment ? message_.size() : 0;
    if (len > max_payload_ - before) {
      throw std::system_error(std::make_error_code(std::errc::message_size));
    }
    char key[4];
    if (masked && !read_exact(key, 4)) return std::nullopt;

    if (fragment) {
      if (!in_message) message_op_ = opcode;
      if (!read_fragment(len, masked, key)) return std::nullopt;
      if (!fin) continue;
      message_.settle();
      Frame frame{message_op_, std::move(message_)};
      message_ = Payload();
      message_op_ = -1;
      conn_.frame_arriving(false);
      return frame;
    }

    Frame frame;
    frame.opcode = opcode;
    frame.payload = Payload(static_cast<std::size_t>(len), budget_, conn_.claimant());
    // A control frame between fragments leaves the message's pace as it was.
    if (!in_message) conn_.payload_begins(frame.payload.size());
    if (!read_exact(frame.payload.data(), frame.payload.size())) return std::nullopt;
    if (!in_message) conn_.frame_arriving(false);
    if (masked) unmask(frame.payload.data(), frame.payload.size(), key);
    return frame;
  }
}

FrameReader::Arrival FrameReader::take_arrived() {
  if (at_ == end_) {
    at_ = end_ = 0;
  } else if (at_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
  }
  if (end_ == buffer_.size()) return Arrival::NOTHING;
  const auto got = conn_.read_arrived(buffer_.data() + end_, buffer_.size() - end_);
  if (!got) return Arrival::NOTHING;
  if (*got == 0) return Arrival::END;
  end_ += *got;
  return Arrival::BYTES;
}

bool FrameReader::whole_frame_buffered() const {
  if (message_op_ >= 0 || end_ - at_ < 2) return false;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + at_);
  const int opcode = head[0] & 0x0F;
  if ((head[0] & FIN) == 0 || opcode == CONTINUATION) return false;
  std::uint64_t len = head[1] & 0x7F;
  std::size_t header = 2;
  if (len == 126 || len == 127) {
    const std::size_t n = len == 126 ? 2 : 8;
    if (end_ - at_ < header + n) return false;
    len = 0;
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | head[header + i];
    header += n;
  }
  if ((head[1] & 0x80) != 0) header += 4;
  return len < UNCOUNTED_PAYLOAD && header + len <= end_ - at_;
}

std::optional<Frame> recv_frame(Connection& conn, std::uint64_t max_payload) {
  return FrameReader(conn, max_payload, &payload_budget(), false).next();
}

std::string text_frame(std::string_view payload) {
  const std::uint64_t n = payload.size();
  std::string out;
  out.reserve(n + 10);
  out.push_back(static_cast<char>(FIN | TEXT));
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    out.push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
  }
  out.append(payload);
  return out;
}

void send_text(Connection& conn, const Json& message) {
  try {
    conn.write_all(text_frame(to_wire(message)));
  } catch (...) {
    // Lost without notice; the connection's next read meets the broken stream.
  }
}

void send_pong(Connection& conn, std::string_view payload) {
  if (payload.size() > MAX_PING) {
    throw std::system_error(std::make_error_code(std::errc::message_size));
  }
  std::string frame{static_cast<char>(FIN | PONG), static_cast<char>(payload.size())};
  frame.append(payload);
  conn.write_all(frame);
}

}  // namespace orvane::chat
