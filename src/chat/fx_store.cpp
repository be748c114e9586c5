#include "chat/fx_store.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace orvane::chat {
namespace fs = std::filesystem;

FxTable FX_PATHS;

namespace {

// Value of each byte in the alphabet; -1 for bytes outside it, and "=" too, so the four-character
// fast path leaves padding to the careful one.
constexpr std::array<std::int8_t, 256> BASE64_VALUES = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}();

// Each character's share of its group's three bytes, placed where a little-endian word holds
// them: four look-ups and three ORs decode a whole group. A character outside the alphabet
// ("=" included) sets bit 24, which sends the group to the careful path.
using GroupTable = std::array<std::uint32_t, 256>;
constexpr std::array<GroupTable, 4> GROUP_BITS = [] {
  std::array<GroupTable, 4> t{};
  for (std::size_t ch = 0; ch < 256; ++ch) {
    const int v = BASE64_VALUES[ch];
    if (v < 0) {
      for (auto& table : t) table[ch] = 1u << 24;
      continue;
    }
    const auto u = static_cast<std::uint32_t>(v);
    t[0][ch] = u << 2;
    t[1][ch] = u >> 4 | (u & 0x0F) << 12;
    t[2][ch] = (u >> 2) << 8 | (u & 0x03) << 22;
    t[3][ch] = u << 16;
  }
  return t;
}();

// Writes `bytes` to a new file at `path` and makes sure they reached the disk.
void write_file_whole(const fs::path& path, std::string_view bytes) {
#ifdef _WIN32
  std::FILE* f = _wfopen(path.c_str(), L"wb");
#else
  std::FILE* f = std::fopen(path.c_str(), "wb");
#endif
  if (!f)
    throw std::system_error(errno, std::generic_category(), "cannot create " + path_utf8(path));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
#ifdef _WIN32
  ok = ok && _commit(_fileno(f)) == 0;
#else
  ok = ok && fsync(fileno(f)) == 0;
#endif
  const int err = errno;
  if (std::fclose(f) != 0 && ok) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path_utf8(path));
  }
  if (!ok) throw std::system_error(err, std::generic_category(), "cannot write " + path_utf8(path));
}

// Temporary files are named "~<process>-<n>.part": short, so a stored name may use the whole
// file-name limit, and the "~" is outside the stored names' characters, so none is ever taken
// for a sample. A folder's temporaries from before this process started are a crash's
// leftovers (one bridge serves a folder, as one holds the chat's port): they are removed the
// first time this process writes there.
struct Temporaries {
  std::mutex mu;
  std::set<fs::path> swept;  // folders whose leftovers are gone
  unsigned long counter = 0;
};
Temporaries& temporaries() {
  static Temporaries t;
  return t;
}

bool is_temporary(const std::string& filename) {
  return filename.find('~') != std::string::npos && filename.ends_with(".part");
}

// A fresh temporary name in `dir`; the folder's leftovers go first.
fs::path new_temporary(const fs::path& dir) {
#ifdef _WIN32
  const long pid = _getpid();
#else
  const long pid = getpid();
#endif
  Temporaries& t = temporaries();
  std::lock_guard lock(t.mu);
  if (t.swept.insert(dir).second) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (is_temporary(it->path().filename().string())) fs::remove(it->path(), ignored);
    }
  }
  return dir / fmt::format("~{}-{}.part", pid, ++t.counter);
}

}  // namespace

std::string sanitise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t cp) {
    const bool keep = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                      (cp >= '0' && cp <= '9') || cp == '.' || cp == '_' || cp == '-';
    out += keep ? static_cast<char>(cp) : '_';
  });
  return out;
}

std::string stored_name(std::string_view name, std::string_view filename) {
  return sanitise(name) + "__" + sanitise(filename.empty() ? "sample.wav" : filename);
}

std::string base64_decode(std::string_view text) {
  // Every three bytes out take at least four characters in, padding included; one more byte
  // for the last group's word.
  std::string out(text.size() / 4 * 3 + 1, '\0');
  out.resize(base64_decode_into(text, out.data()));
  return out;
}

std::size_t base64_decode_into(std::string_view text, char* const out) {
  // Writing never overtakes reading: three bytes out for every four characters in.
  char* o = out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  std::uint32_t bits = 0;
  int have = 0;  // characters of the current group
  int pads = 0;  // "=" seen since its last character
  while (p != end) {
    // Groups of four characters of the alphabet, one whole group at a time. Each is stored as
    // a word whose fourth byte the next group overwrites; it lands on characters already read.
    if (have == 0 && end - p >= 4) {
      const auto* const start = p;
      while (end - p >= 4) {
        const std::uint32_t w =
            GROUP_BITS[0][p[0]] | GROUP_BITS[1][p[1]] | GROUP_BITS[2][p[2]] | GROUP_BITS[3][p[3]];
        if (w >> 24) break;
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(o, &w, 4);
        } else {
          o[0] = static_cast<char>(w & 0xFF);
          o[1] = static_cast<char>(w >> 8 & 0xFF);
          o[2] = static_cast<char>(w >> 16 & 0xFF);
        }
        o += 3;
        p += 4;
      }
      if (p != start) {
        pads = 0;
        continue;
      }
    }
    const unsigned char ch = *p++;
    if (ch == '=') {
      if (have >= 2 && have + ++pads >= 4) {
        if (have == 2) {
          *o++ = static_cast<char>(bits >> 4);
        } else {
          *o++ = static_cast<char>(bits >> 10);
          *o++ = static_cast<char>((bits >> 2) & 0xFF);
        }
        return static_cast<std::size_t>(o - out);
      }
      continue;
    }
    const int v = BASE64_VALUES[ch];
    if (v < 0) continue;
    pads = 0;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      *o++ = static_cast<char>(bits >> 16);
      *o++ = static_cast<char>((bits >> 8) & 0xFF);
      *o++ = static_cast<char>(bits & 0xFF);
      bits = 0;
      have = 0;
    }
  }
  if (have == 1) throw Base64Error("invalid Base64 data: the last group holds a single character");
  if (have > 1) {
    throw Base64Error(fmt::format(
        "invalid Base64 data: the last group of {} characters lacks its \"=\" padding", have));
  }
  return static_cast<std::size_t>(o - out);
}

void FxTable::set(const std::string& name, const fs::path& path) {
  std::lock_guard lock(mu_);
  paths_[name] = path;
}

std::optional<fs::path> FxTable::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = paths_.find(name);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

fs::path upload_dir() { return orvane::upload_dir(); }

Json save_fx(const std::string& name, const std::string& filename, const std::string& data,
             const fs::path& dir) {
  std::string text = data;
  return save_fx_in_place(name, filename, text, dir);
}

Json save_fx_in_place(const std::string& name, const std::string& filename, std::span<char> data,
                      const fs::path& dir) {
  try {
    fs::create_directories(dir);
    const fs::path path = dir / stored_name(name, filename);
    const std::string_view bytes(
        data.data(), base64_decode_into(std::string_view(data.data(), data.size()), data.data()));
    const fs::path part = new_temporary(dir);
    try {
      write_file_whole(part, bytes);
      fs::rename(part, path);
    } catch (...) {
      std::error_code ignored;
      fs::remove(part, ignored);
      throw;
    }
    FX_PATHS.set(name, path);
    return Json{{"ok", true}, {"name", name}};
  } catch (const std::exception& e) {
    return Json{{"error", e.what()}};
  }
}

}  // namespace orvane::chat
