#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "builders/build_afro_latin_loop.h"
#include "support/harness.h"

namespace orvane::builders::afro_latin_loop {
namespace {

std::string le(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared) {
  std::string s = id + le(declared, 4) + body;
  if (body.size() % 2) s += '\0';
  return s;
}

struct Wav {
  std::uint32_t data_bytes = 0;
  std::uint32_t rate = 44100;
  std::uint16_t channels = 1;
  std::uint16_t bits = 16;
  std::uint16_t tag = 1;
  bool data_first = false;
  std::string before = "";  // chunks ahead of the format chunk
  std::string form = "WAVE";
};

// A header only: the data chunk declares its size without carrying the samples, which is all
// the length reader looks at.
std::string wav_bytes(const Wav& w) {
  const std::uint16_t block = w.channels * ((w.bits + 7) / 8);
  const std::string fmt = chunk("fmt ",
                                le(w.tag, 2) + le(w.channels, 2) + le(w.rate, 4) +
                                    le(w.rate * block, 4) + le(block, 2) + le(w.bits, 2),
                                16);
  const std::string data = "data" + le(w.data_bytes, 4);
  const std::string body = w.form + w.before + (w.data_first ? data + fmt : fmt + data);
  return "RIFF" + le(static_cast<std::uint32_t>(body.size() + w.data_bytes), 4) + body;
}

// Frames of `bars` bars at 125 BPM and 44.1 kHz.
std::uint32_t frames(double bars) { return static_cast<std::uint32_t>(std::lround(bars * 84672)); }

TEST(BarLen, HeaderLengthsRoundToAllowedLoopLengths) {
  struct Case {
    const char* what;
    Wav wav;
    int bars;
  };
  const std::string odd_list = chunk("LIST", "INFOabc", 7);
  const Case cases[] = {
      {"one bar", {.data_bytes = frames(1) * 2}, 1},
      {"1.5 bars", {.data_bytes = frames(1.5) * 2}, 2},
      {"three bars", {.data_bytes = frames(3) * 2}, 4},
      {"ten bars", {.data_bytes = frames(10) * 2}, 8},
      {"twelve bars", {.data_bytes = frames(12) * 2}, 16},
      {"zero frames", {.data_bytes = 0}, 1},
      {"stereo 24-bit, 2 bars", {.data_bytes = frames(2) * 6, .channels = 2, .bits = 24}, 2},
      {"12-bit samples take two bytes", {.data_bytes = frames(4) * 2, .bits = 12}, 4},
      {"48 kHz, 4 bars", {.data_bytes = 4 * 92160 * 2, .rate = 48000}, 4},
      {"partial last frame ignored", {.data_bytes = frames(8) * 2 + 1}, 8},
      {"odd-sized chunk before fmt", {.data_bytes = frames(4) * 2, .before = odd_list}, 4},
      {"format tag 3 (float)", {.data_bytes = frames(4) * 4, .bits = 32, .tag = 3}, 1},
      {"data before fmt", {.data_bytes = frames(4) * 2, .data_first = true}, 1},
      {"sample rate 0", {.data_bytes = frames(4) * 2, .rate = 0}, 1},
      {"no channels", {.data_bytes = frames(4) * 2, .channels = 0}, 1},
      {"sample width 0", {.data_bytes = frames(4) * 2, .bits = 0}, 1},
      {"RIFF of another form", {.data_bytes = frames(4) * 2, .form = "AVI "}, 1},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir.path() / "x.wav";
    test::write_file(path, wav_bytes(c.wav));
    EXPECT_EQ(bar_len(path), c.bars) << c.what;
  }
}

TEST(BarLen, UnreadableFilesCountAsOneBar) {
  test::TempDir dir;
  const std::string whole = wav_bytes({.data_bytes = frames(4) * 2});
  test::write_file(dir.path() / "cut.wav", whole.substr(0, 30));  // ends inside the fmt chunk
  test::write_file(dir.path() / "nodata.wav", whole.substr(0, 36));
  test::write_file(dir.path() / "text.wav", "hello");
  EXPECT_EQ(bar_len(dir.path() / "cut.wav"), 1);
  EXPECT_EQ(bar_len(dir.path() / "nodata.wav"), 1);
  EXPECT_EQ(bar_len(dir.path() / "text.wav"), 1);
  EXPECT_EQ(bar_len(dir.path() / "absent.wav"), 1);
  EXPECT_EQ(bar_len(dir.path()), 1);  // a folder
}

TEST(NearestAllowed, BoundariesSitAtTheGeometricMeans) {
  const std::pair<double, int> cases[] = {
      {0.0, 1},  {0.3, 1},  {1.41, 1},  {1.42, 2},   {2.82, 2},   {2.83, 4},
      {5.65, 4}, {5.66, 8}, {11.31, 8}, {11.32, 16}, {400.0, 16},
  };
  for (const auto& [bars, expected] : cases) EXPECT_EQ(nearest_allowed(bars), expected) << bars;
}

}  // namespace
}  // namespace orvane::builders::afro_latin_loop
