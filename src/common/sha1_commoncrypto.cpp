#include <CommonCrypto/CommonDigest.h>

#include <limits>
#include <stdexcept>

#include "common/sha1.h"

namespace orvane {

// The system's own digest, so the macOS programs need no OpenSSL. The handshake hashes a key
// of a few dozen bytes; the length check only keeps the narrowing honest.
Sha1Digest sha1(std::string_view data) {
  if (data.size() > std::numeric_limits<CC_LONG>::max()) {
    throw std::runtime_error("SHA-1 input too long");
  }
  Sha1Digest digest{};
  static_assert(sizeof(Sha1Digest) == CC_SHA1_DIGEST_LENGTH);
  CC_SHA1(data.data(), static_cast<CC_LONG>(data.size()), digest.data());
  return digest;
}

}  // namespace orvane
