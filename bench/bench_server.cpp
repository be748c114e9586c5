// bench_server: the chat listener run in-process on a spare port with a chosen build runner, so
// the progress-latency figure can time both runners on the same stand-in builder.
//   bench_server PORT child DIR   the child-process runner, builder programs taken from DIR
//   bench_server PORT inproc      the application's runner and LineCapture, builder in-process
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/runner.h"
#include "bridge/chat_server.h"
#include "bridge/protocol.h"
#include "services/child_runner.h"
#include "ws_client.h"

namespace {

// The in-process twin of bench_tick_builder: the same lines, written to the build's sink.
void tick_build(orvane::builders::Sink& out) {
  const char* n_env = std::getenv("BENCH_TICKS");
  const int n = n_env ? std::atoi(n_env) : 500;
  for (int i = 0; i < n; ++i) {
    out.write("  tick " + std::to_string(orvane::bench::now_ns()) + "\n");
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
}

const std::vector<orvane::app::Mod> TICK_MODS{{"hiphop", &tick_build}};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: bench_server PORT child DIR | bench_server PORT inproc\n";
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "child" && argc > 3) {
    const std::string here = argv[3];
    orvane::chat::set_build_runner([here](const orvane::Json& kind, orvane::chat::Connection& c) {
      orvane::chat::run_build_in(here, kind, c);
    });
  } else if (mode == "inproc") {
    orvane::chat::set_build_runner([](const orvane::Json& kind, orvane::chat::Connection& c) {
      orvane::app::run_build_from(TICK_MODS, kind, c);
    });
  } else {
    std::cerr << "bench_server: unknown runner " << mode << "\n";
    return 2;
  }
  try {
    orvane::chat::serve_chat(
        {.port = static_cast<unsigned short>(std::atoi(argv[1])), .stop_on_interrupt = true});
  } catch (const std::exception& e) {
    std::cerr << "bench_server: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
