// Reads what a WAV file's header says about its length: frame count and sample rate. Only
// uncompressed PCM is understood.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>

namespace orvane::builders {

struct WavHeader {
  std::uint64_t frames = 0;  // the data chunk's declared size over the frame size, rounded down
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
};

// Walks the RIFF chunks in file order up to the data chunk. Nothing when the file cannot be
// read, is not RIFF/WAVE, its format chunk is missing or comes after the data chunk, its format
// tag is not 1 (PCM), or its channel count, sample width or sample rate is 0.
std::optional<WavHeader> read_wav_header(const std::filesystem::path& path);
// The same walk over a stream positioned at the file's first byte.
std::optional<WavHeader> read_wav_header(std::istream& in);

}  // namespace orvane::builders
