/*
 * Finds the format and frame count of a PCM WAV from its chunk headers, without reading the
 * samples. The path overload only opens the file; the stream overload checks the RIFF and WAVE
 * tags, keeps the format chunk's fields, skips other chunks and returns on reaching the data
 * chunk.
 */
#include "builders/wav_header.h"

#include <array>
#include <cstring>
#include <fstream>

namespace orvane::builders {
namespace {

std::uint32_t u32(const unsigned char* p) {
  // The top byte is widened before the shift, as a promoted int would overflow from 0x80 up.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

bool read_exact(std::istream& in, unsigned char* buf, std::size_t n) {
  in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

std::optional<WavHeader> read_wav_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return read_wav_header(in);
}

std::optional<WavHeader> read_wav_header(std::istream& in) {
  unsigned char riff[12];
  if (!read_exact(in, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<WavHeader> fmt;
  unsigned char head[8];
  while (read_exact(in, head, 8)) {
    const std::uint32_t size = u32(head + 4);
    if (std::memcmp(head, "data", 4) == 0) {
      if (!fmt) return std::nullopt;  // the format must be known before the data
      // Sample widths round up to whole bytes: 2 channels of 12 bits make 2 * (19 / 8) = 4 bytes a
      // frame. The result cannot be 0, since a format with 0 channels or bits was refused.
      const std::uint32_t frame_bytes = fmt->channels * ((fmt->bits_per_sample + 7u) / 8u);
      fmt->frames = size / frame_bytes;
      return fmt;
    }
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) return std::nullopt;
      unsigned char f[16];
      if (!read_exact(in, f, 16)) return std::nullopt;
      const std::uint16_t tag = u16(f);
      WavHeader h;
      h.channels = u16(f + 2);
      h.sample_rate = u32(f + 4);
      h.bits_per_sample = u16(f + 14);
      if (tag != 1 || h.channels == 0 || h.bits_per_sample == 0 || h.sample_rate == 0) {
        return std::nullopt;
      }
      fmt = h;
      // Sixteen bytes are already consumed, so a chunk of size 18 skips 2 more; an odd size also
      // skips its pad byte.
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else {
      // Chunks are padded to an even length.
      in.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
    }
    if (!in) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orvane::builders
