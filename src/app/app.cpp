#include "app/app.h"

#include "app/lifecycle.h"
#include "app/log_file.h"
#include "app/single_instance.h"
#include "app/start_link.h"
#include "app/tray.h"
#include "net/log.h"

namespace orvane::app {

void run_app(int argc, char** argv) {
  prepare_process();
  open_log_file();
  end_if_already_running();  // after the log opens, so that its line reaches the log
  // The link is never shown nor handed on: the toolkit sees the program's name alone, so no
  // argument becomes one of its options.
  if (started_by(argc, argv) == StartedBy::link) chat::log_line("Started by the page's link.");
  install_runner();
  run_tray(1, argv);
}

}  // namespace orvane::app
