/*
 * Turns samples and pixels into the bytes of WAV and PNG files and puts them on disk. Both formats
 * are built whole in a string through the put helpers, then handed to write_file. For a PNG,
 * png_bytes lays out the rows, zlib_stored wraps them and png_chunk frames each part with its
 * length and checksum. WAV fields are little-endian and PNG chunk fields big-endian, so the choice
 * of helper matters.
 */
#include "files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include "dsp.h"

namespace orvane::data {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put32_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

namespace {

// Starts at `from` so that png_chunk can checksum the end of a string it is still building. The
// table is built once, on the first call.
std::uint32_t crc32(const std::string& bytes, std::size_t from) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    c = table[(c ^ static_cast<std::uint8_t>(bytes[i])) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

void png_chunk(std::string& out, const char* type, const std::string& body) {
  put32_be(out, static_cast<std::uint32_t>(body.size()));
  // Taken after the length field, because a chunk's CRC covers the type and body but not the
  // length.
  const std::size_t start = out.size();
  out += type;
  out += body;
  put32_be(out, crc32(out, start));
}

// zlib stream of stored (uncompressed) deflate blocks: the logo is tiny, so no compressor.
std::string zlib_stored(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  // Runs at least once, so empty input still yields the final block a deflate stream must end
  // with. Lengths have 16 bits: 70000 bytes become blocks of 65535 and 4465, the second marked
  // last.
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    put16(z, static_cast<std::uint32_t>(n));
    put16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32_be(z, (b << 16) | a);
  return z;
}

}  // namespace

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

void write_wav(const std::filesystem::path& path, const std::vector<double>& samples, double peak) {
  // The tiny floor keeps silence from dividing by zero. With a loudest sample of 2.0 and `peak`
  // 0.85 the scale is about 13926, so that sample is stored as 27852.
  double max = 1e-12;
  for (double v : samples) max = std::max(max, std::fabs(v));
  const double scale = peak / max * 32767.0;
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // Counts what follows this field: 4 bytes of WAVE, 24 of format chunk, 8 of data header, then
  // the samples.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);         // PCM
  put16(out, 1);         // mono
  put32(out, RATE);      // sample rate
  put32(out, RATE * 2);  // byte rate
  put16(out, 2);         // block align
  put16(out, 16);        // bits per sample
  out += "data";
  put32(out, data_bytes);
  for (double v : samples) {
    const long q = std::lround(std::clamp(v * scale, -32768.0, 32767.0));
    put16(out, static_cast<std::uint32_t>(q) & 0xFFFF);
  }
  write_file(path, out);
}

std::string png_bytes(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    raw.append(reinterpret_cast<const char*>(rgba.data()) + std::size_t(y) * width * 4,
               std::size_t(width) * 4);
  }
  std::string ihdr;
  put32_be(ihdr, static_cast<std::uint32_t>(width));
  put32_be(ihdr, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", zlib_stored(raw));
  png_chunk(out, "IEND", "");
  return out;
}

void write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba) {
  write_file(path, png_bytes(width, height, rgba));
}

}  // namespace orvane::data
