/*
 * Reads WebSocket frames from a connection and writes text and pong frames to it.
 * FrameReader::next decodes the header, reads the payload and unmasks it, drawing its bytes from
 * read_exact; it also tells the connection when a frame begins and has fully arrived. A stream
 * that ends yields no frame, while a payload over the limit throws.
 */
#include "chat/frames.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace orvane::chat {

namespace {

// Byte i is XORed with key byte i mod 4; eight bytes at a time, as uploads run to megabytes.
void unmask(Payload& payload, const char* key) {
  unsigned char wide[8];
  // The key is laid out twice in memory order and copied as bytes, so the mask is right on either
  // byte order and nothing needs alignment.
  for (int i = 0; i < 8; ++i) wide[i] = static_cast<unsigned char>(key[i % 4]);
  std::uint64_t mask;
  std::memcpy(&mask, wide, 8);
  std::size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, payload.data() + i, 8);
    word ^= mask;
    std::memcpy(payload.data() + i, &word, 8);
  }
  for (; i < payload.size(); ++i) payload.data()[i] ^= key[i % 4];
}

}  // namespace

FrameReader::FrameReader(Connection& conn, std::uint64_t max_payload, PayloadBudget* budget,
                         bool buffered)
    : conn_(conn), max_payload_(max_payload), budget_(budget) {
  // Left empty, the buffer has size 0, so read_exact sends each read straight to its destination
  // and never takes more than was asked for.
  if (buffered) buffer_.resize(16 * 1024);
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
      // Reached only once the buffer is drained, so nothing unread is overwritten. The read may
      // bring more than n bytes; the surplus serves later calls.
      const std::size_t k = conn_.read_some(buffer_.data(), buffer_.size());
      if (k == 0) return false;
      at_ = 0;
      end_ = k;
    }
  }
  return true;
}

std::optional<Frame> FrameReader::next() {
  unsigned char head[2];
  if (!read_exact(reinterpret_cast<char*>(head), 1)) return std::nullopt;
  // From its first byte on, the frame is arriving until its payload is whole; a failure ends the
  // connection, which then has no frame arriving either.
  conn_.frame_arriving(true);
  if (!read_exact(reinterpret_cast<char*>(head) + 1, 1)) return std::nullopt;
  Frame frame;
  frame.opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  std::uint64_t len = head[1] & 0x7F;
  if (len == 126 || len == 127) {
    unsigned char ext[8];
    const std::size_t n = len == 126 ? 2 : 8;
    if (!read_exact(reinterpret_cast<char*>(ext), n)) return std::nullopt;
    len = 0;
    // Extended lengths are big-endian: the bytes 1 and 44 give 1 * 256 + 44 = 300.
    for (std::size_t i = 0; i < n; ++i) len = (len << 8) | ext[i];
  }
  // Refused before the payload is allocated, so a header that merely claims a huge length costs no
  // memory.
  if (len > max_payload_) throw std::system_error(std::make_error_code(std::errc::message_size));
  char key[4];
  if (masked && !read_exact(key, 4)) return std::nullopt;
  frame.payload = Payload(static_cast<std::size_t>(len), budget_, conn_.claimant());
  conn_.payload_begins(frame.payload.size());
  if (!read_exact(frame.payload.data(), frame.payload.size())) return std::nullopt;
  conn_.frame_arriving(false);
  if (masked) unmask(frame.payload, key);
  return frame;
}

std::optional<Frame> recv_frame(Connection& conn, std::uint64_t max_payload) {
  // The reader lives for this one call, so it must not buffer: bytes read beyond the frame would
  // vanish with it.
  return FrameReader(conn, max_payload, &payload_budget(), false).next();
}

std::string text_frame(std::string_view payload) {
  const std::uint64_t n = payload.size();
  std::string out;
  // The longest header takes 1 + 1 + 8 = 10 bytes.
  out.reserve(n + 10);
  out.push_back(static_cast<char>(FIN | TEXT));
  // Lengths up to 125 fit the second byte; 126 and 127 there announce two or eight length bytes. A
  // payload of 300 bytes is sent as 126, 1, 44.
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
  // The length is written as a single byte, so longer payloads must be stopped here. Unlike in
  // send_text, failures reach the caller.
  if (payload.size() > MAX_PING) {
    throw std::system_error(std::make_error_code(std::errc::message_size));
  }
  std::string frame{static_cast<char>(FIN | PONG), static_cast<char>(payload.size())};
  frame.append(payload);
  conn.write_all(frame);
}

}  // namespace orvane::chat
