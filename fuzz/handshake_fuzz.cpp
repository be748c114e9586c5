// The opening handshake over arbitrary request bytes, delivered in pieces of a size the first
// input byte chooses. The answer is the 101 response, the 403 response, a plain HTTP answer
// or nothing.
#include <cstdint>
#include <string>

#include "fuzz_connection.h"
#include "net/handshake.h"

using namespace orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] == 0 ? 4096 : data[0];
  const std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::FuzzConnection conn(request, piece);

  const bool ok = chat::handshake(conn);

  const std::size_t consumed = request.size() - conn.left();
  // Reads stop at the blank line or soon after the request outgrows its limit.
  FUZZ_CHECK(consumed <= chat::MAX_REQUEST + 1024);
  FUZZ_CHECK(ok == conn.handshake_passed);
  if (ok) {
    FUZZ_CHECK(request.substr(0, consumed).find("\r\n\r\n") != std::string_view::npos);
    const std::string head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: ";
    FUZZ_CHECK(conn.written.size() == head.size() + 28 + 4);
    FUZZ_CHECK(conn.written.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(conn.written.ends_with("=\r\n\r\n"));
  } else {
    // Nothing, the Origin's bare 403, or a whole plain HTTP answer (the relay page or a
    // refusal) that says how long its body is.
    const std::string& w = conn.written;
    const auto blank = w.find("\r\n\r\n");
    const bool plain =
        w.starts_with("HTTP/1.1 ") && blank != std::string::npos &&
        w.find("\r\nContent-Length: " + std::to_string(w.size() - blank - 4) + "\r\n") < blank;
    FUZZ_CHECK(w.empty() || w == "HTTP/1.1 403 Forbidden\r\n\r\n" || plain);
  }
  return 0;
}
