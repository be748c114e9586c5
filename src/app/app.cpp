#include "app/log_file.h"
#include "app/shell.h"
#include "app/single_instance.h"
#include "app/tray.h"

namespace orvane::app {

void run_app(int argc, char** argv) {
  prepare_process();
  open_log_file();
  end_if_already_running();  // after the log opens, so that its line reaches the log
  install_runner();
  run_tray(argc, argv);
}

}  // namespace orvane::app
