#include "app/tray.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>
#include <QUrl>
#include <string>
#include <system_error>

#include "app/shell.h"
#include "app/single_instance.h"
#include "app/status.h"
#include "common/config.h"
#include "common/paths.h"

namespace orvane::app {

namespace {

QString qstr(const std::string& utf8) { return QString::fromStdString(utf8); }

// The icon with its menu; lives on the main thread, which also runs the menu's actions.
class Tray {
 public:
  explicit Tray(const QImage& image) {
    status_ = menu_.addAction(QString());
    status_->setEnabled(false);
    menu_.addSeparator();
    QObject::connect(menu_.addAction("Open Orvane Demo"), &QAction::triggered, [] { open_site(); });
    menu_.addSeparator();
    QObject::connect(menu_.addAction("Quit Orvane Demo"), &QAction::triggered,
                     [] { QApplication::quit(); });
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { refresh_menu(); });
    refresh_menu();

    icon_.setIcon(QIcon(QPixmap::fromImage(image)));
    icon_.setToolTip("Orvane Demo");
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
  void refresh_menu() {
    const QString text = qstr(status_text());
    status_->setText(text);
    // The popup carries the status as its name too, for window lists and assistive tools.
    menu_.setWindowTitle(text);
  }

  QMenu menu_;
  QAction* status_ = nullptr;
  QSystemTrayIcon icon_;
};

}  // namespace

QImage load_icon_image(const std::filesystem::path& dir) {
  const auto path = dir / "orvane-logo.png";
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    QImage image;
    if (image.load(QString::fromStdU16String(path.u16string()))) return image;
  }
  QImage square(64, 64, QImage::Format_RGBA8888);
  square.fill(QColor(124, 58, 237, 255));
  return square;
}

QImage load_icon_image() { return load_icon_image(resource_dir()); }

void open_site() {
  QDesktopServices::openUrl(QUrl(qstr(std::string("https://") + SITE_HOST + "/demo")));
}

void run_app(int argc, char** argv) {
  prepare_process();
  end_if_already_running();
  install_runner();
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
  QApplication::setApplicationName("orvane_demo");
  QApplication qt(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) run_headless();

  start_background(start_bridge);
  Tray tray(load_icon_image());
  start_background([&tray] { poll_loop([&tray] { tray.refresh_from_any_thread(); }); });
  // SIGINT and SIGTERM end the program as the quit entry does.
  start_background([] {
    wait_for_stop_signal();
    end_process(0);
  });
  QApplication::exec();
  end_process(0);
}

}  // namespace orvane::app
