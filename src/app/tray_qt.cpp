#include "app/tray_qt.h"

#include <png.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <optional>
#include <string>
#include <system_error>

#include "app/lifecycle.h"
#include "app/status.h"
#include "app/tray.h"
#include "app/tray_menu.h"
#include "common/paths.h"

namespace orvane::app {

namespace {

QString qstr(const std::string& utf8) { return QString::fromStdString(utf8); }

// The icon with its menu; lives on the main thread, which also runs the menu's actions.
class Tray {
 public:
  explicit Tray(const QImage& image) {
    for (const MenuEntry& entry : tray_menu()) add_entry(entry);
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { refresh_menu(); });
    refresh_menu();

    icon_.setIcon(QIcon(QPixmap::fromImage(image)));
    icon_.setToolTip(TRAY_TITLE);
    icon_.setContextMenu(&menu_);
    icon_.show();
  }

  // Called from the poller's thread: the title and the status entry follow on the main thread.
  void refresh_from_any_thread() {
    QMetaObject::invokeMethod(
        &menu_,
        [this] {
          icon_.setToolTip(qstr(status_text()));
          refresh_menu();
        },
        Qt::QueuedConnection);
  }

 private:
  void add_entry(const MenuEntry& entry) {
    if (entry.separator) {
      menu_.addSeparator();
      return;
    }
    QAction* action = menu_.addAction(qstr(entry.text));
    action->setEnabled(entry.enabled);
    if (entry.action == MenuAction::open_site) {
      QObject::connect(action, &QAction::triggered, [] { open_site(); });
    } else if (entry.action == MenuAction::quit) {
      QObject::connect(action, &QAction::triggered, [] { QApplication::quit(); });
    }
    if (!status_) status_ = action;
  }

  void refresh_menu() {
    const QString text = qstr(tray_menu()[STATUS_ENTRY].text);
    status_->setText(text);
    // The popup carries the status as its name too, for window lists and assistive tools.
    menu_.setWindowTitle(text);
  }

  QMenu menu_;
  QAction* status_ = nullptr;
  QSystemTrayIcon icon_;
};

QImage to_qimage(const IconImage& image) {
  QImage out(image.width, image.height, QImage::Format_RGBA8888);
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(image.rgba.data() + std::size_t(y) * image.width * 4, image.width * 4,
                out.scanLine(y));
  }
  return out;
}

// The logo through libpng's simplified reader, which keeps its errors in the image record:
// Qt's own PNG reader lets libpng write "libpng error: ..." to standard error, which carries
// only the bridge's error lines.
std::optional<IconImage> read_png(const std::filesystem::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.string().c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  IconImage out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return out;
}

}  // namespace

QImage load_icon_image(const std::filesystem::path& dir) {
  const auto path = dir / "orvane-logo.png";
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    if (const auto logo = read_png(path)) return to_qimage(*logo);
  }
  return to_qimage(fallback_icon());
}

QImage load_icon_image() { return load_icon_image(resource_dir()); }

void open_site() { QDesktopServices::openUrl(QUrl(qstr(site_url()))); }

void run_tray(int argc, char** argv) {
  if (no_graphical_session()) run_headless();

#if defined(__linux__)
  // A display that is named but cannot be reached leaves Qt without a platform, which aborts;
  // falling back to the offscreen one leaves no tray, so the program runs headless instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                   ? "xcb;offscreen"
                                   : "wayland;xcb;offscreen");
  }
#endif
  // The tray's id on desktops that name their tray items.
  QApplication::setApplicationName(TRAY_ID);
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) run_headless();

  start_background(start_bridge);
  Tray tray(load_icon_image());
  start_poller([&tray] { tray.refresh_from_any_thread(); });
  // The stop request ends the program as the quit entry does.
  start_background([] {
    wait_for_stop_signal();
    end_process(0);
  });
  QApplication::exec();
  end_process(0);
}

}  // namespace orvane::app
