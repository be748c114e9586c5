// The icon files read back as Windows, macOS and Linux desktops read them: each entry's size,
// where its PNG starts and the PNG's own width and height.
#include "icons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;
using orvane::data::write_icons;

namespace {

std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}
std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// The width of the square PNG at `at`, after checking its signature and that it is square.
std::uint32_t png_side(const std::string& b, std::size_t at) {
  EXPECT_EQ(b.substr(at, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(b.substr(at + 12, 4), "IHDR");
  EXPECT_EQ(be32(b, at + 16), be32(b, at + 20));
  return be32(b, at + 16);
}

class Icons : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("orvane-icons-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::remove_all(dir);
    write_icons(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Icons, IcoListsEachSizeWithItsPng) {
  const std::string ico = slurp(dir / "orvane.ico");
  ASSERT_EQ(le(ico, 0, 2), 0u);
  ASSERT_EQ(le(ico, 2, 2), 1u);
  const std::uint32_t count = le(ico, 4, 2);
  std::vector<std::uint32_t> sides;
  std::size_t end = 6 + 16 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    const std::uint32_t side = le(ico, e, 1) == 0 ? 256 : le(ico, e, 1);
    EXPECT_EQ(le(ico, e + 1, 1), le(ico, e, 1));
    EXPECT_EQ(le(ico, e + 6, 2), 32u);
    const std::uint32_t bytes = le(ico, e + 8, 4), offset = le(ico, e + 12, 4);
    EXPECT_EQ(offset, end) << "images follow one another";
    EXPECT_EQ(png_side(ico, offset), side);
    end = offset + bytes;
    sides.push_back(side);
  }
  EXPECT_EQ(end, ico.size());
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST_F(Icons, IcnsHoldsEveryTypeAtItsPixelSize) {
  const std::string icns = slurp(dir / "orvane.icns");
  ASSERT_EQ(icns.substr(0, 4), "icns");
  ASSERT_EQ(be32(icns, 4), icns.size());
  std::map<std::string, std::uint32_t> types;
  for (std::size_t at = 8; at < icns.size();) {
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GT(length, 8u);
    types[icns.substr(at, 4)] = png_side(icns, at + 8);
    at += length;
  }
  const std::map<std::string, std::uint32_t> expected = {
      {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"icp6", 64}, {"ic12", 64},
      {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}};
  EXPECT_EQ(types, expected);
}

TEST_F(Icons, DesktopSizesLieWhereFreedesktopLooks) {
  for (std::uint32_t side : {48u, 64u, 128u, 256u}) {
    const std::string n = std::to_string(side);
    const std::string png = slurp(dir / "hicolor" / (n + "x" + n) / "apps" / "orvane-demo.png");
    ASSERT_FALSE(png.empty()) << side;
    EXPECT_EQ(png_side(png, 0), side);
  }
}

// The wizard's picture as Windows reads a BMP: 164 x 314, 24 bits, rows bottom to top, and the
// logo's white ring in its upper part over the purple.
TEST_F(Icons, WizardPictureIsABottomUpBmpOfTheWizardsSize) {
  const std::string bmp = slurp(dir / "wizard.bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le(bmp, 2, 4), bmp.size());
  const std::uint32_t start = le(bmp, 10, 4);
  EXPECT_EQ(le(bmp, 14, 4), 40u);
  EXPECT_EQ(le(bmp, 18, 4), 164u);
  EXPECT_EQ(le(bmp, 22, 4), 314u);
  EXPECT_EQ(le(bmp, 28, 2), 24u);
  EXPECT_EQ(start + 164u * 3 * 314, bmp.size());
  // Pixel (x, y) from the top: the file holds the bottom row first, blue before red.
  auto pixel = [&](int x, int y) {
    const std::size_t at = start + (std::size_t(313 - y) * 164 + x) * 3;
    return std::vector<std::uint32_t>{le(bmp, at + 2, 1), le(bmp, at + 1, 1), le(bmp, at, 1)};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<std::uint32_t>{0x7A, 0x3C, 0xE6}));
  // The ring's right side, on the logo's middle row (the logo is 120 px, 60 px from the top).
  EXPECT_EQ(pixel(82 + 30, 120), (std::vector<std::uint32_t>{255, 255, 255}));
  const auto bottom = pixel(0, 313);
  EXPECT_LT(bottom[2], 0xE6u);
}

}  // namespace
