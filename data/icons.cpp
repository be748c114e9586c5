/*
 * Draws the logo at a list of sizes and packs the results into an ICO, an ICNS, separate desktop
 * PNGs and a BMP for the installer. write_icons drives it: drawn_all renders a size list to PNG
 * images, and ico_bytes or icns_bytes wraps those in a container built in memory. The BMP takes
 * another path, with wizard_rgba blending the logo over a gradient and bmp_bytes encoding the
 * pixels.
 */
#include "icons.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "files.h"
#include "kits.h"

namespace orvane::data {
namespace {

constexpr int ICO_SIZES[] = {16, 24, 32, 48, 64, 256};
// Each size needs a row in ICNS_TYPES, since icns_bytes leaves out an image whose size matches
// none.
constexpr int ICNS_SIZES[] = {16, 32, 64, 128, 256, 512};
constexpr int DESKTOP_SIZES[] = {48, 64, 128, 256};

// ICNS element types that hold PNG data, by the pixel size of their image.
struct IcnsType {
  int pixels;
  const char* type;
};
constexpr IcnsType ICNS_TYPES[] = {
    {16, "icp4"},  {32, "icp5"},  {32, "ic11"},  {64, "icp6"},  {64, "ic12"},
    {128, "ic07"}, {256, "ic08"}, {256, "ic13"}, {512, "ic09"},
};

// Renders the logo afresh at this size instead of scaling a larger image.
IconImage drawn(int size) { return {size, png_bytes(size, size, logo_rgba(size))}; }

template <std::size_t N>
std::vector<IconImage> drawn_all(const int (&sizes)[N]) {
  std::vector<IconImage> images;
  for (int size : sizes) images.push_back(drawn(size));
  return images;
}

}  // namespace

std::string ico_bytes(const std::vector<IconImage>& images) {
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: with six images the
  // first PNG is at 102, and each later one starts where the one before it ends.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    if (image.size < 1 || image.size > 256) throw std::invalid_argument("ICO sizes are 1 to 256");
    const auto side = static_cast<char>(image.size == 256 ? 0 : image.size);  // 0 means 256
    out += side;
    out += side;
    out += '\0';     // no palette
    out += '\0';     // reserved
    put16(out, 1);   // colour planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(image.png.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  // Must keep the order of the entries above, because their offsets were summed in it.
  for (const auto& image : images) out += image.png;
  return out;
}

std::string icns_bytes(const std::vector<IconImage>& images) {
  std::string body;
  // Going through the types first lets one image be stored twice: the 32-pixel PNG goes under both
  // icp5 and ic11. A type with no image of its size is skipped.
  for (const auto& type : ICNS_TYPES) {
    for (const auto& image : images) {
      if (image.size != type.pixels) continue;
      body += type.type;
      // The length of an element includes its own 8 bytes of type and length, as does the total in
      // the file header.
      put32_be(body, static_cast<std::uint32_t>(8 + image.png.size()));
      body += image.png;
    }
  }
  std::string out = "icns";
  put32_be(out, static_cast<std::uint32_t>(8 + body.size()));
  return out + body;
}

std::string bmp_bytes(int width, int height, const std::vector<unsigned char>& rgba) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16,
  // while 164 pixels take 492 and need no padding.
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(height);
  std::string out = "BM";
  put32(out, 14 + 40 + pixels);
  put32(out, 0);        // reserved
  put32(out, 14 + 40);  // where the pixels start
  put32(out, 40);       // BITMAPINFOHEADER
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));  // positive: rows bottom to top
  put16(out, 1);                                   // planes
  put16(out, 24);                                  // bits per pixel
  put32(out, 0);                                   // no compression
  put32(out, pixels);
  put32(out, 2835);  // 72 dpi, in pixels per metre
  put32(out, 2835);
  put32(out, 0);
  put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {
    const std::size_t start = out.size();
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &rgba[(std::size_t(y) * width + x) * 4];
      // BMP stores blue, green, red, so the RGB order is reversed.
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
    }
    out.append(row - (out.size() - start), '\0');
  }
  return out;
}

std::vector<unsigned char> wizard_rgba() {
  constexpr int W = 164, H = 314, LOGO = 120, TOP = 60;
  const std::vector<unsigned char> logo = logo_rgba(LOGO);
  std::vector<unsigned char> out(std::size_t(W) * H * 4);
  for (int y = 0; y < H; ++y) {
    const double t = double(y) / (H - 1);
    // The logo's own purple at the top, a third darker at the bottom.
    const double shade = 1.0 - t / 3;
    const double bg[3] = {0x7A * shade, 0x3C * shade, 0xE6 * shade};
    for (int x = 0; x < W; ++x) {
      unsigned char* p = &out[(std::size_t(y) * W + x) * 4];
      // Position inside the logo, which is centred across and so covers x from 22 to 141 and y
      // from 60 to 179.
      const int lx = x - (W - LOGO) / 2, ly = y - TOP;
      double a = 0;
      const unsigned char* l = nullptr;
      if (lx >= 0 && lx < LOGO && ly >= 0 && ly < LOGO) {
        l = &logo[(std::size_t(ly) * LOGO + lx) * 4];
        a = l[3] / 255.0;
      }
      for (int c = 0; c < 3; ++c) {
        // Blends by the logo's alpha: a background of 100 under a logo value of 255 with alpha 51
        // (a = 0.2) gives 131. Outside the logo `l` is null and the background stands alone.
        p[c] = static_cast<unsigned char>(std::lround(l ? bg[c] * (1 - a) + l[c] * a : bg[c]));
      }
      p[3] = 255;
    }
  }
  return out;
}

void write_icons(const std::filesystem::path& dir) {
  write_file(dir / "orvane.ico", ico_bytes(drawn_all(ICO_SIZES)));
  write_file(dir / "orvane.icns", icns_bytes(drawn_all(ICNS_SIZES)));
  for (int size : DESKTOP_SIZES) {
    const std::string side = std::to_string(size) + "x" + std::to_string(size);
    write_file(dir / "hicolor" / side / "apps" / "orvane-demo.png", drawn(size).png);
  }
  // The size must match W and H in wizard_rgba, as the pixel vector does not carry its dimensions.
  write_file(dir / "wizard.bmp", bmp_bytes(164, 314, wizard_rgba()));
}

}  // namespace orvane::data
