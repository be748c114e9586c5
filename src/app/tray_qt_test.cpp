#include "app/tray_qt.h"

#include <gtest/gtest.h>

#include <QColor>
#include <filesystem>
#include <fstream>
#include <random>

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

TEST(TrayIcon, LogoWhenItLoadsElseThePurpleSquare) {
  Dir dir;
  const fs::path logo = dir.path / "orvane-logo.png";
  expect_purple_square(load_icon_image(dir.path), "missing");

  std::ofstream(logo, std::ios::binary) << "\x89PNG\r\n\x1a\n damaged";
  expect_purple_square(load_icon_image(dir.path), "damaged");

  fs::remove(logo);
  fs::create_directory(logo);
  expect_purple_square(load_icon_image(dir.path), "a folder");
  fs::remove(logo);

  QImage green(20, 10, QImage::Format_RGB32);
  green.fill(QColor(0, 200, 0));
  ASSERT_TRUE(green.save(QString::fromStdString(logo.string()), "PNG"));
  const QImage loaded = load_icon_image(dir.path);
  EXPECT_EQ(loaded.size(), QSize(20, 10));
  EXPECT_EQ(loaded.pixelColor(5, 5), QColor(0, 200, 0));
}

}  // namespace
}  // namespace orvane::app
