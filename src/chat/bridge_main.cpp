// orvane_demo_bridge: the chat bridge as a program of its own, stopped by Ctrl+C.
#include <cstdlib>
#include <exception>
#include <iostream>

#include "chat/transport.h"

int main() {
  try {
    orvane::chat::serve({.stop_on_interrupt = true});
  } catch (const std::exception& e) {
    std::cerr << "bridge error: " << e.what() << std::endl;
    return 1;
  }
  // Connections still being served end with the process.
  std::cout.flush();
  std::quick_exit(0);
}
