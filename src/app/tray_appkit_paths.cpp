// The macOS tray: AppKit and the Objective-C runtime from the system's own places, so the
// program itself links only the system's C and C++ libraries.
#include "app/tray.h"
#include "app/tray_appkit.h"
#include "common/paths.h"

namespace orvane::app {

void run_tray(int, char**) {
  run_appkit_tray({"/usr/lib/libobjc.A.dylib", "/System/Library/Frameworks/AppKit.framework/AppKit",
                   resource_dir()});
}

}  // namespace orvane::app
