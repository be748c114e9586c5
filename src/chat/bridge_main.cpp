// orvane_demo_bridge: the chat bridge as a program of its own, stopped by Ctrl+C.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "chat/server.h"

int main() {
  try {
    orvane::chat::serve({.stop_on_interrupt = true});
  } catch (const std::exception& e) {
    std::cerr << "bridge error: " << e.what() << std::endl;
    return 1;
  }
  // Connections still being served end with the process.
  std::cout.flush();
#ifdef _WIN32
  std::fflush(stdout);
  std::_Exit(0);  // no quick_exit in the Windows C runtime
#else
  std::quick_exit(0);
#endif
}
