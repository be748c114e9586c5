// Writes the shipped data files into the resource folder given as the only argument:
// sounds/hiphop, sounds/afro_latin and orvane-logo.png; with --icons, the product's icon files
// into the folder given after it. The output is the same on every run.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "files.h"
#include "icons.h"
#include "kits.h"

int main(int argc, char** argv) {
  using namespace orvane::data;
  const bool icons = argc == 3 && std::string_view(argv[1]) == "--icons";
  if (argc != 2 && !icons) {
    std::fprintf(stderr, "usage: %s RESOURCE_FOLDER\n       %s --icons ICON_FOLDER\n", argv[0],
                 argv[0]);
    return 2;
  }
  try {
    if (icons) {
      write_icons(argv[2]);
      return 0;
    }
    const std::filesystem::path dir = argv[1];
    const auto hiphop = dir / "sounds" / "hiphop";
    write_wav(hiphop / "Choir_Dm.wav", choir_dm());
    write_wav(hiphop / "TopLoop.wav", top_loop());
    const auto afro = dir / "sounds" / "afro_latin";
    write_wav(afro / "Kick.wav", afro_kick(), 0.95);
    write_wav(afro / "Bass.wav", afro_bass());
    write_wav(afro / "Perc.wav", afro_perc());
    write_wav(afro / "Hats.wav", afro_hats(), 0.6);
    write_wav(afro / "Shaker.wav", afro_shaker(), 0.5);
    write_wav(afro / "Horn.wav", afro_horn());
    write_wav(afro / "Vocal.wav", afro_vocal());
    write_png(dir / "orvane-logo.png", 64, 64, logo_rgba(64));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
