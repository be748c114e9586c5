#include "icons.h"

#include <cstdint>
#include <stdexcept>

#include "files.h"
#include "kits.h"

namespace orvane::data {
namespace {

constexpr int ICO_SIZES[] = {16, 24, 32, 48, 64, 256};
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
  for (const auto& image : images) out += image.png;
  return out;
}

std::string icns_bytes(const std::vector<IconImage>& images) {
  std::string body;
  for (const auto& type : ICNS_TYPES) {
    for (const auto& image : images) {
      if (image.size != type.pixels) continue;
      body += type.type;
      put32_be(body, static_cast<std::uint32_t>(8 + image.png.size()));
      body += image.png;
    }
  }
  std::string out = "icns";
  put32_be(out, static_cast<std::uint32_t>(8 + body.size()));
  return out + body;
}

void write_icons(const std::filesystem::path& dir) {
  write_file(dir / "orvane.ico", ico_bytes(drawn_all(ICO_SIZES)));
  write_file(dir / "orvane.icns", icns_bytes(drawn_all(ICNS_SIZES)));
  for (int size : DESKTOP_SIZES) {
    const std::string side = std::to_string(size) + "x" + std::to_string(size);
    write_file(dir / "hicolor" / side / "apps" / "orvane-demo.png", drawn(size).png);
  }
}

}  // namespace orvane::data
