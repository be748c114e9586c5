// orvane_demo_bridge: the chat bridge as a program of its own, stopped by Ctrl+C.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "bridge/chat_server.h"

int main() {
  try {
    orvane::chat::serve_chat({.stop_on_interrupt = true});
  } catch (const std::exception& e) {
    std::cerr << "bridge error: " << e.what() << std::endl;
    return 1;
  }
  // Connections still being served end with the process.
  // _Exit skips the static destructors that those threads may still be using; it flushes
  // nothing, so the output goes first.
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(0);
}
