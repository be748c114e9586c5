// A stand-in builder program for the progress-latency figure: it writes narration-like lines,
// each carrying the moment it was written, straight to its standard output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ws_client.h"

int main() {
  const char* n_env = std::getenv("BENCH_TICKS");
  const int n = n_env ? std::atoi(n_env) : 500;
  for (int i = 0; i < n; ++i) {
    const std::string line = "  tick " + std::to_string(orvane::bench::now_ns()) + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 1;
    // Spaced out, so each line measures the path and not a queue behind the previous one.
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  return 0;
}
