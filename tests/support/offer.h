// Offering a raw client's bytes to a listener that may stop taking them: the send never waits
// past its limit.
#pragma once

#include <chrono>
#include <string_view>
#include <system_error>

#include "net/stream_io.h"
#include "support/raw_client.h"

namespace orvane::chat::test {

// Sends `bytes` on the client's socket for at most `limit`; false when the server did not take
// them all (it stopped reading, or closed).
inline bool offer(RawClient& c, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  try {
    while (!bytes.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      bytes.remove_prefix(chat::send_within(static_cast<NativeSocket>(c.fd()), bytes, left));
    }
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace orvane::chat::test
