// The upload's Base64 decoder: arbitrary text never breaks it, and whatever bytes are encoded
// (with line breaks, as mail-style encoders add them) decode back to themselves.
#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "chat/fx_store.h"
#include "fuzz_connection.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const std::string out = chat::base64_decode(input);
    FUZZ_CHECK(out.size() <= input.size() / 4 * 3 + 2);
  } catch (const chat::Base64Error&) {
  }

  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data,
                                static_cast<int>(size));
  encoded.resize(static_cast<std::size_t>(n));
  FUZZ_CHECK(chat::base64_decode(encoded) == input);
  std::string wrapped;
  for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
  FUZZ_CHECK(chat::base64_decode(wrapped) == input);
  return 0;
}
