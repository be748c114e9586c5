// Ad-hoc code signatures for Mach-O files, written on Linux: each slice of a thin or universal
// file gets a CodeDirectory (SHA-256, 4 KiB pages), the empty requirement set and the empty
// signature wrapper at the end of its __LINKEDIT, as the system's signing tool writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::macsign {

using Bytes = std::vector<std::uint8_t>;
using Sha256 = std::array<std::uint8_t, 32>;
using CdHash = std::array<std::uint8_t, 20>;

// A file that cannot be signed as asked; the text says why.
struct SignError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Sha256 sha256(const std::uint8_t* data, std::size_t size);
inline Sha256 sha256(const Bytes& b) { return sha256(b.data(), b.size()); }
std::array<std::uint8_t, 20> sha1(const std::uint8_t* data, std::size_t size);
std::string hex(const std::uint8_t* data, std::size_t size);

// What the main executable's signature binds besides its code; a nested program binds neither.
struct Bound {
  std::optional<Sha256> info_plist;     // slot -1
  std::optional<Sha256> resource_seal;  // slot -3
};

struct SliceSigned {
  std::uint32_t cputype = 0;
  std::string arch;  // "arm64", "x86_64"
  CdHash cdhash{};
};

// Signs every slice of `file` (a thin 64-bit Mach-O or a universal file of them) in place,
// replacing any signature it had. Returns each slice's cdhash, in the file's order.
std::vector<SliceSigned> sign_macho(Bytes& file, const std::string& identifier, const Bound& bound);

// The identifier the signing tool derives for a program without a bundle of its own: the file's
// name without its extension, and, where that holds no dot, "-55554944" and the hex of the
// Apple-silicon slice's LC_UUID (or of another slice where there is none).
std::string nested_identifier(const std::string& file_name, const Bytes& file);

// True when the file starts as a Mach-O (thin 64-bit or universal).
bool is_macho(const Bytes& file);

}  // namespace orvane::macsign
