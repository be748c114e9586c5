/*
 * Works out a WAV file's length from its headers: it walks the chunks, takes the frame size and
 * rate from the format chunk and divides the data chunk's stated size by them. No samples are
 * read. Input that does not fit ends in an empty result, not an exception of its own.
 */
#include "wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace orvane::sim {

namespace {

uint32_t le32(const unsigned char* p) {
  // The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

std::optional<double> wav_seconds(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;
  uint32_t rate = 0, frame_bytes = 0;
  unsigned char chunk[8];
  // Walk the chunks in file order; the format chunk must come before the data chunk.
  while (in.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), 16)) return std::nullopt;
      const uint16_t tag = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14);
      rate = le32(fmt + 4);
      if (tag != 1 || channels == 0 || bits == 0 || rate == 0) return std::nullopt;
      // Sample widths round up to whole bytes: 24-bit stereo gives 6.
      frame_bytes = channels * ((bits + 7u) / 8u);
      // Sixteen bytes are already read; chunks of odd size are followed by a padding byte.
      in.seekg(std::streamoff(size - 16 + (size & 1)), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (frame_bytes == 0) return std::nullopt;
      // The integer division drops an incomplete last frame.
      return double(size / frame_bytes) / rate;
    } else {
      in.seekg(std::streamoff(size) + (size & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::sim
