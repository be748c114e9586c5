// Writers for the generated files: 16-bit PCM WAV and RGBA PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::data {

// Little-endian 16 and 32 bits, and big-endian 32 bits, appended to `out`.
void put16(std::string& out, std::uint32_t v);
void put32(std::string& out, std::uint32_t v);
void put32_be(std::string& out, std::uint32_t v);

// Writes `bytes` to `path`, making its folder; throws naming the path when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Scales `samples` to a peak of `peak` and writes them as mono 16-bit PCM at RATE.
void write_wav(const std::filesystem::path& path, const std::vector<double>& samples,
               double peak = 0.85);

// `rgba` (width * height * 4 bytes, rows top to bottom) as the bytes of an 8-bit RGBA PNG.
std::string png_bytes(int width, int height, const std::vector<std::uint8_t>& rgba);

// Writes png_bytes(width, height, rgba) to `path`.
void write_png(const std::filesystem::path& path, int width, int height,
               const std::vector<std::uint8_t>& rgba);

}  // namespace orvane::data
