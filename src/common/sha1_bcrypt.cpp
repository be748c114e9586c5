/*
 * Hashes with CNG through a provider handle that is opened at the first digest and kept for the
 * life of the process.
 */
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <stdexcept>

#include "common/sha1.h"

namespace orvane {
namespace {
// One provider for the process; CNG providers may be shared between threads.
BCRYPT_ALG_HANDLE sha1_provider() {
  // The initialiser runs once even when threads race. A failed open is remembered as null, so
  // later digests throw too without trying again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0)))
      h = nullptr;
    return h;
  }();
  return provider;
}
}  // namespace

Sha1Digest sha1(std::string_view data) {
  Sha1Digest digest{};
  const BCRYPT_ALG_HANDLE provider = sha1_provider();
  if (!provider ||
      !BCRYPT_SUCCESS(BCryptHash(
          provider, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
          static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size())))) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return digest;
}

}  // namespace orvane
