// The Qt tray's image loader (Linux).
#pragma once

#include <QImage>
#include <filesystem>

namespace orvane::app {

// orvane-logo.png from `dir` when it is a regular file that loads as an image; otherwise the
// fallback square of tray_menu.h.
QImage load_icon_image(const std::filesystem::path& dir);
QImage load_icon_image();  // from the resource folder

}  // namespace orvane::app
