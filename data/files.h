// Writers for the generated files: 16-bit PCM WAV and RGBA PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvane::data {

// Scales `samples` to a peak of `peak` and writes them as mono 16-bit PCM at RATE.
void write_wav(const std::filesystem::path& path, const std::vector<double>& samples,
               double peak = 0.85);

// Writes `rgba` (width * height * 4 bytes, rows top to bottom) as an 8-bit RGBA PNG.
void write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba);

}  // namespace orvane::data
