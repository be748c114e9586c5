// WAV files of a chosen length, for loops and effect samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/harness.h"

namespace orvane::test {

// A PCM WAV header (mono, 8 bit, 1000 frames a second) that claims `seconds` of audio; the
// simulator gives a clip of it the length Live would.
inline void write_wav(const std::filesystem::path& path, double seconds) {
  auto le = [](std::uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  const auto frames = static_cast<std::uint32_t>(seconds * 1000);
  const std::string head = "RIFF" + le(36 + frames, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) +
                           le(1, 2) + le(1000, 4) + le(1000, 4) + le(1, 2) + le(8, 2) + "data" +
                           le(frames, 4);
  orvane::test::write_file(path, head);
}

}  // namespace orvane::test
