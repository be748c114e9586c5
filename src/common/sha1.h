// SHA-1 for the WebSocket handshake, from the platform's own crypto: OpenSSL's libcrypto in
// sha1_openssl.cpp, Windows CNG in sha1_bcrypt.cpp, macOS CommonCrypto in sha1_commoncrypto.cpp.
#pragma once

#include <array>
#include <string_view>

namespace orvane {

using Sha1Digest = std::array<unsigned char, 20>;

// The digest of `data`. Throws std::runtime_error when the platform offers no SHA-1.
Sha1Digest sha1(std::string_view data);

}  // namespace orvane
