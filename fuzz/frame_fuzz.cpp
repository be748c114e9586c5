// The frame reader over an arbitrary byte stream, compared with a plain reading of the same
// bytes held whole in memory, fragments joined into messages. Byte 0 chooses the read size, byte
// 1 the message cap and whether the reader reads ahead (as the bridge's does) or not.
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_connection.h"
#include "net/frames.h"

using namespace orvane;

namespace {

struct PlainFrame {
  int opcode;
  std::string payload;
};

struct Reading {
  std::vector<PlainFrame> frames;
  bool too_big = false;      // stopped at a header taking a message past the cap
  bool interrupted = false;  // stopped at a text or binary frame inside an unfinished message
};

Reading read_whole(std::string_view s, std::uint64_t cap) {
  Reading r;
  int message_op = -1;  // the unfinished message's opcode, if any
  std::string message;
  for (;;) {
    if (s.size() < 2) return r;
    const auto b0 = static_cast<unsigned char>(s[0]);
    const auto b1 = static_cast<unsigned char>(s[1]);
    std::size_t pos = 2;
    std::uint64_t len = b1 & 0x7F;
    if (len >= 126) {
      const std::size_t ext = len == 126 ? 2 : 8;
      if (s.size() < pos + ext) return r;
      len = 0;
      for (std::size_t i = 0; i < ext; ++i)
        len = (len << 8) | static_cast<unsigned char>(s[pos + i]);
      pos += ext;
    }
    const int opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    const bool starts = opcode == 1 || opcode == 2;
    if (message_op >= 0 && starts) {
      r.interrupted = true;
      return r;
    }
    const bool fragment = (message_op >= 0 && opcode == 0) || (starts && !fin);
    if (len > cap - (fragment ? message.size() : 0)) {
      r.too_big = true;
      return r;
    }
    std::string key;
    if (b1 & 0x80) {
      if (s.size() < pos + 4) return r;
      key = s.substr(pos, 4);
      pos += 4;
    }
    if (s.size() - pos < len) return r;
    std::string payload(s.substr(pos, len));
    for (std::size_t i = 0; i < payload.size() && !key.empty(); ++i) payload[i] ^= key[i % 4];
    s.remove_prefix(pos + len);
    if (!fragment) {
      r.frames.push_back({opcode, std::move(payload)});
      continue;
    }
    if (message_op < 0) message_op = opcode;
    message += payload;
    if (fin) {
      r.frames.push_back({message_op, std::move(message)});
      message.clear();
      message_op = -1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = data[0] == 0 ? 65536 : data[0];
  const std::uint64_t cap = data[1] < 32 ? (1ull << (data[1] % 21)) : chat::MAX_FRAME;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  fuzz::FuzzConnection conn(stream, piece);

  Reading got;
  try {
    chat::FrameReader reader(conn, cap, &chat::payload_budget(), (data[1] & 0x80) == 0);
    while (auto frame = reader.next()) {
      got.frames.push_back({frame->opcode, std::string(frame->payload.view())});
    }
  } catch (const std::system_error& e) {
    FUZZ_CHECK(e.code() == std::errc::message_size || e.code() == std::errc::protocol_error);
    got.too_big = e.code() == std::errc::message_size;
    got.interrupted = e.code() == std::errc::protocol_error;
  }

  const Reading want = read_whole(stream, cap);
  FUZZ_CHECK(got.too_big == want.too_big);
  FUZZ_CHECK(got.interrupted == want.interrupted);
  FUZZ_CHECK(got.frames.size() == want.frames.size());
  for (std::size_t i = 0; i < want.frames.size(); ++i) {
    FUZZ_CHECK(got.frames[i].opcode == want.frames[i].opcode);
    FUZZ_CHECK(got.frames[i].payload == want.frames[i].payload);
  }
  FUZZ_CHECK(conn.written.empty());
  return 0;
}
