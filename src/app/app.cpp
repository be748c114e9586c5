#include "app/log_file.h"
#include "app/shell.h"
#include "app/tray.h"

namespace orvane::app {

void run_app(int argc, char** argv) {
  prepare_process();
  open_log_file();
  install_runner();
  run_tray(argc, argv);
}

}  // namespace orvane::app
