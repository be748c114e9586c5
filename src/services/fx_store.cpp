#include "services/fx_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "common/paths.h"
#include "common/sha1.h"
#include "common/text.h"
#include "services/new_file.h"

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

// Temporary files are named "~<random>.part": short, so a stored name may use the whole
// file-name limit; unguessable and made exclusively, so nothing planted in the folder can take
// an upload's bytes; and marked by the "~", which no stored name holds, so none is ever taken
// for a sample. A folder's temporaries from before this process started are a crash's leftovers
// (one bridge serves a folder, as one holds the chat's port): every name with a "~" that ends in
// ".part" is removed the first time this process writes there.
struct Swept {
  std::mutex mu;
  std::set<fs::path> folders;
};

bool is_temporary(const fs::directory_entry& entry) {
  const std::string name = path_utf8(entry.path().filename());
  std::error_code ec;
  return name.find('~') != std::string::npos && name.ends_with(".part") && !entry.is_directory(ec);
}

void sweep_once(const fs::path& dir) {
  static Swept swept;
  std::lock_guard lock(swept.mu);
  if (!swept.folders.insert(dir).second) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (is_temporary(*it)) fs::remove(it->path(), ignored);  // a link goes, not its target
  }
}

// `n` bytes as lower-case hex digits.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0x0F];
  }
  return out;
}

std::string random_name() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  return "~" + hex(bytes, sizeof bytes) + ".part";
}

// Writes `bytes` whole under a new temporary name in `dir`; that name. A name that is taken
// (a clash, or something planted) is never written through: another is drawn.
fs::path write_temporary(const fs::path& dir, std::string_view bytes) {
  sweep_once(dir);
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path part = dir / random_name();
    if (write_new_file(part, bytes)) return part;
  }
  throw std::runtime_error("no free temporary name in " + path_utf8(dir));
}

// The bytes land at `path` whole or not at all.
void store(const fs::path& dir, std::string_view bytes, const fs::path& path) {
  const fs::path part = write_temporary(dir, bytes);
  try {
    fs::rename(part, path);
  } catch (...) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

// The names in `dir`, as UTF-8.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(path_utf8(entry.path().filename()));
  }
  return names;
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

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether Windows takes a file of this name for a device: its part before the first dot is one.
bool names_a_device(std::string_view stored) {
  std::string stem(stored.substr(0, stored.find('.')));
  for (char& c : stem) c = lower(c);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string_view without_trailing_dots(std::string_view s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// The effect name and nothing else, in the 16 hex digits of its SHA-1 that a hashed name holds.
std::string name_hash(std::string_view name) { return hex(sha1(name).data(), 8); }

// Whether sanitising and folding keep `name` as it is, with no "_" that could join it to the
// "__" after it.
bool plain_effect_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace

std::string stored_name(std::string_view name, std::string_view filename,
                        const std::vector<std::string>& present) {
  const std::string file = folded_name(sanitise(filename.empty() ? "sample.wav" : filename));
  if (plain_effect_name(name) && !file.starts_with('_') && file.find("__") == std::string::npos) {
    std::string plain = std::string(name) + "__" + file;
    const bool taken = std::any_of(present.begin(), present.end(), [&](const std::string& entry) {
      return entry != plain && folded_name(entry) == plain;
    });
    if (!taken && !names_a_device(plain)) return plain;
  }
  std::string stored = sanitise(name) + "+" + name_hash(name) + "__" + file;
  if (names_a_device(stored)) stored.insert(0, "_");
  return stored;
}

std::string folded_name(std::string_view stored) {
  std::string folded(without_trailing_dots(stored));
  for (char& c : folded) c = lower(c);
  return folded;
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
    const fs::path folder = dir.empty() ? upload_dir() : dir;
    fs::create_directories(folder);
    const std::string_view bytes(
        data.data(), base64_decode_into(std::string_view(data.data(), data.size()), data.data()));
    const fs::path path = folder / utf8_path(stored_name(name, filename, names_in(folder)));
    store(folder, bytes, path);
    FX_PATHS.set(name, path);
    return Json{{"ok", true}, {"name", name}};
  } catch (const std::exception& e) {
    return Json{{"error", e.what()}};
  }
}

}  // namespace orvane::chat
