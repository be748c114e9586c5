#include <windows.h>

#include "common/console.h"

namespace orvane {

// Our lines are UTF-8 bytes; the console shows them as such only in code page 65001. Output
// into a pipe or a file is left alone: the bytes go through unchanged.
void prepare_console() { SetConsoleOutputCP(CP_UTF8); }

}  // namespace orvane
