// Mach-O fields are little-endian (arm64 and x86_64 both); the universal header and every
// signature blob are big-endian.
#include "macho_sign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace orvane::macsign {
namespace {

// The thin magic is read little-endian and the universal one big-endian, so files begin with the
// bytes cf fa ed fe or ca fe ba be.
constexpr std::uint32_t MH_MAGIC_64 = 0xfeedfacf;
constexpr std::uint32_t FAT_MAGIC = 0xcafebabe;
constexpr std::uint32_t MH_EXECUTE = 2;
constexpr std::uint32_t LC_SEGMENT_64 = 0x19;
constexpr std::uint32_t LC_UUID = 0x1b;
constexpr std::uint32_t LC_CODE_SIGNATURE = 0x1d;
constexpr std::uint32_t CPU_ARM64 = 0x0100000c;
constexpr std::uint32_t CPU_X86_64 = 0x01000007;
constexpr std::size_t HEADER = 32;
constexpr std::size_t PAGE = 4096;
// The bytes that code_directory writes before the identifier: nine 32-bit words, four single
// bytes, four zero words and four 64-bit fields, 36 + 4 + 16 + 32 = 88. A field added there must
// be counted here.
constexpr std::size_t CD_HEADER = 88;
// The empty requirement set and the empty signature wrapper of ad-hoc code.
constexpr std::uint8_t EMPTY_REQUIREMENTS[] = {0xfa, 0xde, 0x0c, 0x01, 0, 0, 0, 12, 0, 0, 0, 0};
constexpr std::uint8_t EMPTY_WRAPPER[] = {0xfa, 0xde, 0x0b, 0x01, 0, 0, 0, 8};

// The top byte is widened before its shift, since a value of 0x80 or more moved up by 24 does not
// fit a signed int.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw SignError("truncated Mach-O");
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint64_t le64(const Bytes& b, std::size_t at) {
  return le32(b, at) | std::uint64_t(le32(b, at + 4)) << 32;
}
// Unlike the readers, the put functions check no bounds: the place must already lie inside the
// buffer.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
void put_le64(Bytes& b, std::size_t at, std::uint64_t v) {
  put_le32(b, at, std::uint32_t(v));
  put_le32(b, at + 4, std::uint32_t(v >> 32));
}
std::uint32_t be32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) throw SignError("truncated universal header");
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
void add_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void add_be64(Bytes& b, std::uint64_t v) {
  add_be32(b, std::uint32_t(v >> 32));
  add_be32(b, std::uint32_t(v));
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * (3 - i)));
}
// Works for any positive step, not only powers of two; a multiple stays as it is: 10001 to 16
// gives 10016, and 10016 stays.
std::size_t align(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

std::string arch_name(std::uint32_t cputype) {
  return cputype == CPU_ARM64    ? "arm64"
         : cputype == CPU_X86_64 ? "x86_64"
                                 : "cputype " + std::to_string(cputype);
}

// The load commands of one slice that signing reads or changes.
struct Layout {
  std::uint32_t cputype = 0, filetype = 0, ncmds = 0, sizeofcmds = 0;
  // Counted from the start of the slice. Zero can mean absent because no command begins before the
  // 32-byte header ends.
  std::size_t text = 0, linkedit = 0, signature = 0;  // offsets of the commands; 0 when absent
  std::optional<std::array<std::uint8_t, 16>> uuid;
  // The load commands may grow up to here and no further; it stays SIZE_MAX when nothing has set
  // it.
  std::size_t first_content = SIZE_MAX;  // where the first section's (or segment's) bytes begin
};

Layout read_layout(const Bytes& s) {
  if (le32(s, 0) != MH_MAGIC_64) throw SignError("not a 64-bit Mach-O");
  Layout l;
  l.cputype = le32(s, 4);
  l.filetype = le32(s, 12);
  l.ncmds = le32(s, 16);
  l.sizeofcmds = le32(s, 20);
  std::size_t at = HEADER;
  for (std::uint32_t i = 0; i < l.ncmds; ++i) {
    const std::uint32_t cmd = le32(s, at), size = le32(s, at + 4);
    // Eight bytes hold the command and its size. A smaller size is refused, as 0 would keep the
    // loop on the same command; the other test keeps each command within the declared area.
    if (size < 8 || at + size > HEADER + l.sizeofcmds) throw SignError("bad load command");
    if (cmd == LC_SEGMENT_64) {
      // The name field is 16 bytes and has no terminating NUL when full, so its length is bounded.
      const std::string name(reinterpret_cast<const char*>(&s[at + 8]),
                             strnlen(reinterpret_cast<const char*>(&s[at + 8]), 16));
      if (name == "__TEXT") l.text = at;
      if (name == "__LINKEDIT") l.linkedit = at;
      const std::uint64_t fileoff = le64(s, at + 40), filesize = le64(s, at + 48);
      // A segment that starts at offset 0 contains the header itself and says nothing about free
      // room; its sections below do.
      if (filesize > 0 && fileoff > 0)
        l.first_content = std::min<std::size_t>(l.first_content, fileoff);
      const std::uint32_t nsects = le32(s, at + 64);
      for (std::uint32_t k = 0; k < nsects; ++k) {
        // Section records of 80 bytes follow the 72-byte segment command, so the second one starts
        // at `at` + 152.
        const std::size_t sect = at + 72 + 80 * k;
        const std::uint32_t offset = le32(s, sect + 48), type = le32(s, sect + 64) & 0xff;
        // Zero-filled sections take up no bytes in the file, so their offset must not lower the
        // limit.
        const bool zerofill = type == 0x1 || type == 0xc || type == 0x12;
        if (!zerofill && offset > 0)
          l.first_content = std::min<std::size_t>(l.first_content, offset);
      }
    } else if (cmd == LC_CODE_SIGNATURE) {
      l.signature = at;
    } else if (cmd == LC_UUID) {
      std::array<std::uint8_t, 16> u;
      std::copy_n(&s[at + 8], 16, u.begin());
      l.uuid = u;
    }
    at += size;
  }
  if (!l.text || !l.linkedit) throw SignError("no __TEXT or __LINKEDIT segment");
  return l;
}

// Builds the directory of hashes over the first `limit` bytes of the slice. The load commands lie
// in that range, so every change to them must be made before this call. With a 10-character
// identifier, a resource seal and a limit of 10000 there are 3 pages, hash_offset is 88 + 11 + 96
// = 195 and the whole is 291 bytes.
Bytes code_directory(const Bytes& s, const Layout& l, std::size_t limit,
                     const std::string& identifier, const Bound& bound) {
  const std::uint32_t special = bound.resource_seal ? 3 : 2;
  const std::uint32_t pages = std::uint32_t((limit + PAGE - 1) / PAGE);
  // Points at the first page's hash; the special slots lie just before it and are found by
  // counting backwards.
  const std::size_t hash_offset = CD_HEADER + identifier.size() + 1 + special * 32;
  Bytes cd;
  add_be32(cd, 0xfade0c02);
  add_be32(cd, std::uint32_t(hash_offset + pages * 32));
  add_be32(cd, 0x20400);  // version: with the executable segment's fields
  add_be32(cd, 0x2);      // ad hoc, nothing else
  add_be32(cd, std::uint32_t(hash_offset));
  add_be32(cd, CD_HEADER);  // the identifier follows the header
  add_be32(cd, special);
  add_be32(cd, pages);
  add_be32(cd, std::uint32_t(limit));
  for (std::uint8_t b : {32, 2, 0, 12}) cd.push_back(b);  // SHA-256, platform 0, 4 KiB pages
  for (int i = 0; i < 4; ++i) add_be32(cd, 0);            // spare2, scatter, team, spare3
  add_be64(cd, 0);                                        // codeLimit64
  add_be64(cd, le64(s, l.text + 40));                     // the executable segment: __TEXT
  add_be64(cd, le64(s, l.text + 48));
  add_be64(cd, l.filetype == MH_EXECUTE ? 1 : 0);
  cd.insert(cd.end(), identifier.begin(), identifier.end());
  cd.push_back(0);
  // Special slots from the highest number down to -1.
  const Sha256 zero{};
  const Sha256 requirements = sha256(EMPTY_REQUIREMENTS, sizeof EMPTY_REQUIREMENTS);
  // Position decides the meaning: Info.plist is slot -1, the requirements -2, the seal -3. A
  // missing Info.plist therefore keeps its place with a zero hash.
  std::vector<Sha256> slots = {bound.info_plist.value_or(zero), requirements};
  if (bound.resource_seal) slots.push_back(*bound.resource_seal);
  for (auto it = slots.rbegin(); it != slots.rend(); ++it)
    cd.insert(cd.end(), it->begin(), it->end());
  for (std::size_t at = 0; at < limit; at += PAGE) {
    // The last page is hashed at its real length, without padding: a limit of 10000 gives pieces
    // of 4096, 4096 and 1808 bytes.
    const Sha256 h = sha256(&s[at], std::min(PAGE, limit - at));
    cd.insert(cd.end(), h.begin(), h.end());
  }
  return cd;
}

// Signs one thin slice; returns it with its new signature.
Bytes sign_slice(Bytes s, const std::string& identifier, const Bound& bound, CdHash& cdhash) {
  Layout l = read_layout(s);
  const std::uint64_t link_off = le64(s, l.linkedit + 40);
  std::size_t end = link_off + le64(s, l.linkedit + 48);
  if (l.signature) {
    // The old signature (the linker's or ours) is the last thing in __LINKEDIT: drop it.
    end = le32(s, l.signature + 8);
  } else {
    // The new 16-byte command has to fit in the gap before the first content, because moving that
    // content would break the offsets that point to it.
    if (HEADER + l.sizeofcmds + 16 > l.first_content) {
      throw SignError("no room for LC_CODE_SIGNATURE after the load commands (" +
                      std::to_string(l.first_content - HEADER - l.sizeofcmds) +
                      " bytes free, 16 needed): link it with -Wl,-headerpad,0x100");
    }
    l.signature = HEADER + l.sizeofcmds;
    put_le32(s, l.signature, LC_CODE_SIGNATURE);
    put_le32(s, l.signature + 4, 16);
    // The layout is updated along with the bytes, as both describe the same header.
    put_le32(s, 16, ++l.ncmds);
    put_le32(s, 20, l.sizeofcmds += 16);
  }
  // The second test catches an old signature said to start before __LINKEDIT, and a segment size
  // that wraps round.
  if (end > s.size() || end < link_off) throw SignError("__LINKEDIT does not fit the file");
  const std::size_t dataoff = align(end, 16);
  const std::size_t pages = (dataoff + PAGE - 1) / PAGE;
  // The sizes are worked out ahead because they go into load commands that the page hashes cover.
  // This sum must agree with what code_directory builds, or the offsets in the blob and the file
  // would be wrong.
  const std::size_t cd_size =
      CD_HEADER + identifier.size() + 1 + ((bound.resource_seal ? 3 : 2) + pages) * 32;
  // A 12-byte header and three index entries of 8 bytes come before the parts. A directory of 291
  // bytes gives 36 + 291 + 12 + 8 = 347, padded to 352 below.
  const std::size_t blob_size =
      12 + 3 * 8 + cd_size + sizeof EMPTY_REQUIREMENTS + sizeof EMPTY_WRAPPER;
  const std::size_t datasize = align(blob_size, 16);
  put_le32(s, l.signature + 8, std::uint32_t(dataoff));
  put_le32(s, l.signature + 12, std::uint32_t(datasize));
  // __LINKEDIT must reach to the end of the signature, which is part of that segment.
  const std::uint64_t filesize = dataoff + datasize - link_off;
  put_le64(s, l.linkedit + 48, filesize);
  // The size in memory only ever grows, in whole pages: 16 KiB for arm64, 4 KiB otherwise.
  if (filesize > le64(s, l.linkedit + 32)) {
    put_le64(s, l.linkedit + 32, align(filesize, l.cputype == CPU_ARM64 ? 0x4000 : 0x1000));
  }
  // Also cuts off the old signature, so the new blob can simply be appended at `dataoff`.
  s.resize(dataoff, 0);  // zeros between the symbols' end and the signature

  // From here on nothing before `dataoff` may change, or the page hashes no longer match.
  const Bytes cd = code_directory(s, l, dataoff, identifier, bound);
  const Sha256 full = sha256(cd);
  // The cdhash is the SHA-256 of the directory cut to its first 20 bytes; the same value goes into
  // the seal for nested code.
  std::copy_n(full.begin(), cdhash.size(), cdhash.begin());
  Bytes blob;
  add_be32(blob, 0xfade0cc0);
  add_be32(blob, std::uint32_t(blob_size));
  add_be32(blob, 3);
  const std::size_t first = 12 + 3 * 8;
  // Offsets count from the start of the blob, in the order the parts are appended below: 36, 327
  // and 339 for a directory of 291 bytes.
  for (auto [type, offset] : {std::pair<std::uint32_t, std::size_t>{0, first},
                              {2, first + cd.size()},
                              {0x10000, first + cd.size() + sizeof EMPTY_REQUIREMENTS}}) {
    add_be32(blob, type);
    add_be32(blob, std::uint32_t(offset));
  }
  blob.insert(blob.end(), cd.begin(), cd.end());
  blob.insert(blob.end(), std::begin(EMPTY_REQUIREMENTS), std::end(EMPTY_REQUIREMENTS));
  blob.insert(blob.end(), std::begin(EMPTY_WRAPPER), std::end(EMPTY_WRAPPER));
  s.insert(s.end(), blob.begin(), blob.end());
  s.resize(dataoff + datasize, 0);
  return s;
}

struct FatArch {
  // `align` is an exponent: 14 means a boundary of 16384 bytes.
  std::uint32_t cputype, cpusubtype, offset, size, align;
};

std::vector<FatArch> fat_arches(const Bytes& file) {
  std::vector<FatArch> arches;
  const std::uint32_t n = be32(file, 4);
  if (n == 0 || n > 16) throw SignError("bad universal header");
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t at = 8 + 20 * i;
    FatArch a{be32(file, at), be32(file, at + 4), be32(file, at + 8), be32(file, at + 12),
              be32(file, at + 16)};
    // Widened before adding, so that a large offset and size cannot wrap round in 32 bits and pass
    // the test.
    if (std::size_t(a.offset) + a.size > file.size() || a.align > 15) {
      throw SignError("a slice lies outside the file");
    }
    arches.push_back(a);
  }
  return arches;
}

}  // namespace

Sha256 sha256(const std::uint8_t* data, std::size_t size) {
  Sha256 out;
  unsigned len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::array<std::uint8_t, 20> sha1(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 20> out;
  unsigned len = 0;
  EVP_Digest(data, size, out.data(), &len, EVP_sha1(), nullptr);
  return out;
}

std::string hex(const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

bool is_macho(const Bytes& file) {
  // The length test comes first so that a short file gives false; the readers below would throw on
  // fewer than four bytes.
  if (file.size() < HEADER) return false;
  return le32(file, 0) == MH_MAGIC_64 || be32(file, 0) == FAT_MAGIC;
}

std::vector<SliceSigned> sign_macho(Bytes& file, const std::string& identifier,
                                    const Bound& bound) {
  if (!is_macho(file)) throw SignError("not a Mach-O file");
  if (le32(file, 0) == MH_MAGIC_64) {
    SliceSigned one{le32(file, 4), arch_name(le32(file, 4)), {}};
    // The buffer is moved away, so it is empty if signing throws. The callers in bundle_sign.cpp
    // write the file back only after a normal return.
    file = sign_slice(std::move(file), identifier, bound, one.cdhash);
    return {one};
  }
  const std::vector<FatArch> arches = fat_arches(file);
  std::vector<SliceSigned> signed_slices;
  std::vector<Bytes> slices;
  for (const FatArch& a : arches) {
    SliceSigned one{a.cputype, arch_name(a.cputype), {}};
    // Each slice is signed as a file of its own, with offsets counted from its start, and so gets
    // its own cdhash.
    slices.push_back(sign_slice(Bytes(file.begin() + a.offset, file.begin() + a.offset + a.size),
                                identifier, bound, one.cdhash));
    signed_slices.push_back(one);
  }
  // The universal file laid out again: each slice at its alignment, zeros between.
  Bytes out;
  add_be32(out, FAT_MAGIC);
  add_be32(out, std::uint32_t(arches.size()));
  for (std::size_t i = 0; i < arches.size(); ++i) {
    // Holds the place of one 20-byte record per slice, since the offsets are known only once the
    // slices are laid out.
    for (int k = 0; k < 5; ++k) add_be32(out, 0);
  }
  for (std::size_t i = 0; i < arches.size(); ++i) {
    // With two slices the table ends at byte 48, so an exponent of 14 puts the first slice at
    // 16384.
    const std::size_t offset = align(out.size(), std::size_t(1) << arches[i].align);
    out.resize(offset, 0);
    const std::size_t at = 8 + 20 * i;
    put_be32(out, at, arches[i].cputype);
    put_be32(out, at + 4, arches[i].cpusubtype);
    put_be32(out, at + 8, std::uint32_t(offset));
    put_be32(out, at + 12, std::uint32_t(slices[i].size()));
    put_be32(out, at + 16, arches[i].align);
    out.insert(out.end(), slices[i].begin(), slices[i].end());
  }
  file = std::move(out);
  return signed_slices;
}

// Derives a signing identifier from a file's name, and from its contents when the name is left
// without a dot.
std::string nested_identifier(const std::string& file_name, const Bytes& file) {
  std::string name = file_name;
  const auto dot = name.rfind('.');
  // Drops the extension unless a digit follows the dot: libfoo.dylib becomes libfoo, libfoo.1
  // stays. A leading dot is no extension.
  if (dot != std::string::npos && dot > 0 &&
      !(dot + 1 < name.size() && std::isdigit(name[dot + 1]))) {
    name.resize(dot);
  }
  if (!name.empty() && !std::isdigit(name[0]) && name[0] != '.') {
    // A trailing run of digits and dots keeps only its first group of digits.
    std::size_t run = name.size();
    while (run > 0 && (std::isdigit(name[run - 1]) || name[run - 1] == '.')) --run;
    // For libfoo.1.2 the run is ".1.2"; its leading dot and first digits are kept, which gives
    // libfoo.1.
    std::size_t keep = run;
    while (keep < name.size() && name[keep] == '.') ++keep;
    while (keep < name.size() && std::isdigit(name[keep])) ++keep;
    name.resize(keep);
  }
  // A name that still has a dot, such as libfoo.1, is used as it is; the others get a suffix drawn
  // from the program.
  if (name.find('.') != std::string::npos) return name;
  // The identification bytes: "UUID" and the UUID of the Apple-silicon slice, else the first.
  std::vector<Bytes> slices;
  if (le32(file, 0) == MH_MAGIC_64) {
    slices.push_back(file);
  } else {
    for (const FatArch& a : fat_arches(file)) {
      Bytes s(file.begin() + a.offset, file.begin() + a.offset + a.size);
      if (a.cputype == CPU_ARM64)
        slices.insert(slices.begin(), std::move(s));
      else
        slices.push_back(std::move(s));
    }
  }
  const Layout l = read_layout(slices.front());
  if (l.uuid) return name + "-55554944" + hex(l.uuid->data(), 16);
  // Without a UUID the header and load commands are hashed instead. Signing changes those bytes,
  // so a call made after it can give another name.
  const auto h = sha1(slices.front().data(), HEADER + l.sizeofcmds);
  return name + "-" + hex(h.data(), h.size());
}

}  // namespace orvane::macsign
