/*
 * Computes the digest in one EVP_Digest call and throws unless it succeeds and reports exactly 20
 * bytes written.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "common/sha1.h"

namespace orvane {

Sha1Digest sha1(std::string_view data) {
  Sha1Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1 ||
      len != digest.size()) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return digest;
}

}  // namespace orvane
