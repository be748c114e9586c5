/*
 * Runs load_icon_image(dir) against a scratch folder whose orvane-logo.png is in turn missing,
 * damaged, a folder, valid and cut short; the valid one must come back with its own size and
 * colour, the others as the 64 by 64 purple square. The cases share one folder and one path, so
 * each clears or overwrites what the last one left.
 */
#include "app/tray_qt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

struct Dir {
  Dir()
      : path(fs::temp_directory_path() /
             ("orvane-icon-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(path);
  }
  ~Dir() { fs::remove_all(path); }
  fs::path path;
};

void expect_purple_square(const QImage& image, const char* why) {
  ASSERT_EQ(image.width(), 64) << why;
  ASSERT_EQ(image.height(), 64) << why;
  EXPECT_TRUE(image.hasAlphaChannel()) << why;
  for (const QPoint p : {QPoint(0, 0), QPoint(63, 63), QPoint(31, 17)}) {
    EXPECT_EQ(image.pixelColor(p), QColor(124, 58, 237, 255)) << why;
  }
}

// What the loader writes to standard error (fd 2, where libraries print) while it reads `dir`.
std::string stderr_of_loading(const fs::path& dir, QImage& image) {
  const fs::path file = dir / "stderr";
  std::fflush(stderr);
  const int saved = dup(2);
  FILE* sink = std::fopen(file.c_str(), "w");
  dup2(fileno(sink), 2);
  image = load_icon_image(dir);
  // Text still buffered in stdio must reach the file before descriptor 2 points back, or it would
  // go to the real standard error and be missed.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(sink);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

TEST(TrayIcon, LogoWhenItLoadsElseThePurpleSquare) {
  Dir dir;
  const fs::path logo = dir.path / "orvane-logo.png";
  expect_purple_square(load_icon_image(dir.path), "missing");

  // Damaged: the square, without a word on standard error, which carries only "bridge error:".
  QImage image;
  // The bytes open with the PNG signature, so the reader gets past that check and fails on what
  // follows.
  std::ofstream(logo, std::ios::binary) << "\x89PNG\r\n\x1a\n damaged";
  EXPECT_EQ(stderr_of_loading(dir.path, image), "");
  expect_purple_square(image, "damaged");

  fs::remove(logo);
  fs::create_directory(logo);
  expect_purple_square(load_icon_image(dir.path), "a folder");
  fs::remove(logo);

  // Unequal sides, so a mix-up of width and height would show.
  QImage green(20, 10, QImage::Format_RGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(QString::fromStdString(logo.string()), "PNG"));
  const QImage loaded = load_icon_image(dir.path);
  EXPECT_EQ(loaded.size(), QSize(20, 10));
  EXPECT_EQ(loaded.pixelColor(5, 5), QColor(0, 200, 0));

  // A good logo cut short is damaged too.
  fs::resize_file(logo, fs::file_size(logo) / 2);
  EXPECT_EQ(stderr_of_loading(dir.path, image), "");
  expect_purple_square(image, "cut short");
}

}  // namespace
}  // namespace orvane::app
