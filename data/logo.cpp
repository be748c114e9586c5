#include <cmath>

#include "kits.h"

namespace orvane::data {

// A purple disc carrying a white ring: the letter O of the mark. Each pixel averages 4 x 4
// sub-samples so the edges are smooth.
std::vector<unsigned char> logo_rgba(int size) {
  std::vector<unsigned char> rgba(std::size_t(size) * size * 4, 0);
  const double c = size / 2.0, outer = size * 0.47, ring_out = size * 0.31, ring_in = size * 0.19;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double disc = 0, white = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double r = std::hypot(x + (sx + 0.5) / 4 - c, y + (sy + 0.5) / 4 - c);
          if (r <= outer) disc += 1.0 / 16;
          if (r <= ring_out && r >= ring_in) white += 1.0 / 16;
        }
      }
      unsigned char* p = &rgba[(std::size_t(y) * size + x) * 4];
      const double w = disc > 0 ? white / disc : 0;
      p[0] = static_cast<unsigned char>(std::lround(0x7A + (255 - 0x7A) * w));
      p[1] = static_cast<unsigned char>(std::lround(0x3C + (255 - 0x3C) * w));
      p[2] = static_cast<unsigned char>(std::lround(0xE6 + (255 - 0xE6) * w));
      p[3] = static_cast<unsigned char>(std::lround(255 * disc));
    }
  }
  return rgba;
}

}  // namespace orvane::data
