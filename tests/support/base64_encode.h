// Base64 of some bytes, as a chat encodes a sample for "upload_fx" (OpenSSL's encoder, so the
// tests do not check our decoder against itself).
#pragma once

#include <openssl/evp.h>

#include <string>

namespace orvane::test {

inline std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace orvane::test
