#include "app/single_instance.h"

#include <system_error>

#include "app/lifecycle.h"
#include "common/instance_lock.h"
#include "net/log.h"

namespace orvane::app {

void end_if_already_running() {
  const InstanceLock* lock = nullptr;
  try {
    // Never released: the system lets go when the process ends, as it always ends with _Exit.
    lock = new InstanceLock("orvane_app_x");
  } catch (const std::system_error&) {
    // No lock can be made (no writable data folder): the application still starts, and the chat
    // port keeps a second one from serving.
    return;
  }
  if (lock->held()) return;
  delete lock;
  chat::log_line("Orvane Demo is already running.");
  end_process(0);
}

}  // namespace orvane::app
