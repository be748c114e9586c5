// The upload's Base64 decoder: arbitrary text never breaks it, and whatever bytes are encoded
// (with line breaks, as mail-style encoders add them) decode back to themselves.
#include <cstdint>
#include <string>

#include "fuzz_connection.h"
#include "services/fx_store.h"
#include "support/base64_encode.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const std::string out = chat::base64_decode(input);
    FUZZ_CHECK(out.size() <= input.size() / 4 * 3 + 2);
  } catch (const chat::Base64Error&) {
  }

  const std::string encoded = test::base64(input);
  FUZZ_CHECK(chat::base64_decode(encoded) == input);
  std::string wrapped;
  for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  FUZZ_CHECK(chat::base64_decode(wrapped) == input);
  return 0;
}
