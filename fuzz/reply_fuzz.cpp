// Reply lines from the remote script as `send` (lenient) and `cmd` (strict) read them, from the
// bytes received for one command. Lenient never fails; strict fails or agrees with it.
#include <cstdint>
#include <exception>

#include "common/text.h"
#include "fuzz_connection.h"
#include "live/bridge.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const std::string_view line = live::reply_line(received);
  FUZZ_CHECK(line.find('\n') == std::string_view::npos);
  FUZZ_CHECK(received.substr(0, line.size()) == line);

  const Json lenient = live::parse_reply(line);
  FUZZ_CHECK(!lenient.is_discarded());
  try {
    const Json strict = live::parse_reply_strict(line);
    FUZZ_CHECK(strict == lenient);
  } catch (const std::exception&) {
    // Only what cannot be read strictly: nothing, bad UTF-8, bad JSON or JSON nested too deeply.
    FUZZ_CHECK(line.empty() || !utf8_valid(line) || read_json(line).is_discarded());
  }
  return 0;
}
