// The product's icon files, drawn from the logo at each size they hold: a Windows ICO, a macOS
// ICNS, and the PNG sizes that Linux desktops look for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::data {

// One square image of the icon, as PNG bytes.
struct IconImage {
  int size;
  std::string png;
};

// An ICO holding each image as PNG (Windows Vista and later read PNG entries at every size).
std::string ico_bytes(const std::vector<IconImage>& images);

// An ICNS holding each image as PNG under the type that macOS reads for its pixel size; the
// small sizes are listed again as the double-resolution forms of half their size (512 is not:
// its image is the largest part of the file and macOS picks an image by its pixels).
std::string icns_bytes(const std::vector<IconImage>& images);

// `rgba` (width * height * 4 bytes, rows top to bottom) as a 24-bit BMP, alpha dropped: the
// form the Windows installer's wizard shows.
std::string bmp_bytes(int width, int height, const std::vector<unsigned char>& rgba);

// The installer wizard's picture, 164 x 314 as the wizard's welcome and finish pages show it:
// the logo's ring over a purple that darkens toward the bottom.
std::vector<unsigned char> wizard_rgba();

// Writes orvane.ico, orvane.icns, hicolor/<N>x<N>/apps/orvane-demo.png and wizard.bmp into
// `dir`.
void write_icons(const std::filesystem::path& dir);

}  // namespace orvane::data
